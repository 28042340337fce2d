#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/AddressBook.hpp"
#include "crypto/Base64.hpp"
#include "crypto/DoubleRatchet.hpp"
#include "crypto/Hex.hpp"
#include "crypto/Random.hpp"
#include "crypto/VaultError.hpp"
#include "messenger/MessengerTestSupport.hpp"
#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"
#include "model/OutboxItem.hpp"
#include "model/SealedValues.hpp"
#include "model/StorageKey.hpp"
#include "platform/crypto/PlatformCrypto.hpp"
#include "protocol/Envelope.hpp"
#include "protocol/WireCoding.hpp"
#include "protocol/WireMessage.hpp"
#include "store/EncryptedStore.hpp"

namespace ruvo::test {

inline const std::string kRelay = "wss://relay1.example";
inline const std::string kOtherRelay = "wss://relay2.example";

// The other end of a chat: the ratchet that opens what the messenger seals for the contact.
struct Peer {
  DoubleRatchet ratchet;

  struct Opened {
    WireMessage message;
    Envelope envelope;
    bool padded = false;
    Bytes messageKey;
  };

  // Takes an event sealed for this peer; returns what it carries; fails the test (and throws)
  // when it does not open.
  Opened open(const NostrEvent& event) {
    const auto bytes = base64Decode(event.content);
    if (!bytes || bytes->empty()) throw std::runtime_error("content is not Base64");
    Opened out;
    out.padded = bytes->front() == Envelope::paddedFormByte;
    out.envelope = out.padded ? Envelope::fromPadded(*bytes, false) : Envelope::fromBytes(*bytes);
    const Bytes associatedData =
        Envelope::associatedData(out.envelope.kind, event.firstTagValue("p").value_or(""),
                                 out.envelope.kemCiphertext, out.padded);
    auto opened = ratchet.decrypt(out.envelope.header, out.envelope.body, associatedData);
    out.message = WireMessage::fromPadded(opened.plaintext);
    out.messageKey = opened.messageKey;
    return out;
  }
};

// The events waiting in the outbox, oldest first.
inline std::vector<NostrEvent> queuedEvents(ModelContext& context) {
  std::vector<NostrEvent> out;
  FetchDescriptor<OutboxItem> oldestFirst;
  oldestFirst.sortBy = [](const OutboxItem& a, const OutboxItem& b) {
    return a.createdAt() < b.createdAt();
  };
  auto items = context.fetch<OutboxItem>(oldestFirst);
  for (const auto& item : items) {
    const Bytes& json = item->eventJSON();
    out.push_back(NostrEvent::fromJson(wire::Json::parse(json.begin(), json.end())));
  }
  return out;
}

// A messenger on a virtual clock with a storage key the test can lock, and connected contacts
// whose other ends the test holds.
class SendingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StorageKey::install([this] {
      ++keyRequests;
      if (locked || (lockAfter && keyRequests > *lockAfter)) {
        throw VaultError(VaultError::Case::locked);
      }
      return key;
    });
  }
  void TearDown() override {
    messenger.reset();
    pump();
    StorageKey::install({});
  }

  // Takes the contact's feature level and relays; returns a connected contact, saved, and keeps
  // its other end in `peers`.
  // With `sparseChain` the first sending chain already uses the sparse header.
  std::shared_ptr<Contact> connectedContact(std::int64_t theirLevel = 4,
                                            std::vector<std::string> theirRelays = {kRelay},
                                            bool sparseChain = false) {
    platform::X25519PrivateKey responderKey;
    const Bytes secret = platform::secureRandomBytes(32);
    auto ours = DoubleRatchet::startAsInitiator(secret, responderKey.publicKey(), sparseChain);
    Peer peer{DoubleRatchet::startAsResponder(secret, responderKey.rawRepresentation())};
    auto contact = Contact::create("Ana", Contact::State::connected, {"wss://mine.example"});
    contact->setTheirRelays(std::move(theirRelays));
    contact->setTheirFeatureLevel(theirLevel);
    contact->setSealedRatchet(sealRatchetState(ours));
    contact->setSealedAddresses(
        sealAddressBook(AddressBook::forNewSession(randomBytes(32), randomBytes(32))));
    contact = messenger->context.insert(contact);
    messenger->context.save();
    peers[contact->id()] = std::move(peer);
    return contact;
  }

  // Takes nothing; makes the pool keep one connection to kRelay in the group "shared" and
  // accepts it. Returns that socket.
  SocketRecord& connectRelay() {
    messenger->relays->sendTargets = {{"shared", {kRelay}}};
    messenger->relays->apply();
    pump();
    SocketRecord& socket = *rig.network.sockets.back();
    FakeNetwork::accept(socket);
    return socket;
  }

  // Every queued event opened by the contact's peer, oldest first.
  std::vector<Peer::Opened> openQueued(const Contact& contact) {
    std::vector<Peer::Opened> out;
    for (const auto& event : queuedEvents(messenger->context)) {
      out.push_back(peers.at(contact.id()).open(event));
    }
    return out;
  }

  platform::SymmetricKey key = platform::SymmetricKey::random(32);
  bool locked = false;
  std::optional<int> lockAfter;
  int keyRequests = 0;
  MessengerRig rig;
  std::unique_ptr<Messenger> messenger = rig.make();
  std::map<QUuid, Peer> peers;
};

// A live encrypted store in a scratch folder whose state file can be blocked.
struct ScratchStore {
  explicit ScratchStore(MessengerRig& rig) {
    auto loaded = EncryptedStore::load(folder(), storeKey);
    rig.container = loaded.container;
    store = std::make_unique<EncryptedStore>(folder(), storeKey, std::move(loaded), rig.clock);
    // Saves wait for the delayed write, so that a flush has work to do.
    store->setWriteDelay(std::chrono::hours(1));
  }
  std::filesystem::path folder() const {
    return std::filesystem::path(dir.path().toStdString()) / "Store";
  }
  std::filesystem::path stateFile() const { return folder() / "state.box"; }
  // A folder where the state file should be: every write of it fails.
  void blockStateFile() {
    std::filesystem::remove(stateFile());
    std::filesystem::create_directories(stateFile() / "blocker");
  }
  void unblockStateFile() { std::filesystem::remove_all(stateFile()); }
  // Runs the event loop until the write the store runs on its own thread is over and answered.
  void untilWritten() {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (store->isWriting() && std::chrono::steady_clock::now() < giveUp) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ASSERT_FALSE(store->isWriting()) << "the store's write never ended";
    pump();
  }

  QTemporaryDir dir;
  platform::SymmetricKey storeKey = platform::SymmetricKey::random(32);
  std::unique_ptr<EncryptedStore> store;
};

}  // namespace ruvo::test
