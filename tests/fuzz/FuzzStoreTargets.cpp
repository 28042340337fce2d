// Fuzz targets of what the store reads back from disk: the payloads of its files with the records
// in them, and the coded values inside sealed model fields.

#include <QUuid>
#include <vector>

#include "crypto/AddressBook.hpp"
#include "crypto/DoubleRatchet.hpp"
#include "crypto/VaultError.hpp"
#include "fuzz/FuzzSupport.hpp"
#include "groups/GroupSession.hpp"
#include "model/ChatGroup.hpp"
#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"
#include "model/ModelContainer.hpp"
#include "model/SealedBox.hpp"
#include "model/SealedValues.hpp"
#include "model/StorageKey.hpp"
#include "protocol/InvitationSecrets.hpp"
#include "store/EncryptedStore.hpp"
#include "store/StoreRecords.hpp"

namespace ruvo::fuzz {
namespace {

const QUuid kContact("{0A4D5E6F-1111-4222-8333-444455556666}");
const QUuid kStoreGroup("{1B4D5E6F-1111-4222-8333-444455556666}");
const QUuid kMessage("{2C4D5E6F-1111-4222-8333-444455556666}");

const platform::SymmetricKey& storageKey() {
  static const platform::SymmetricKey key(filled(32, 0x5c));
  return key;
}

// Sealed fields open under this key for as long as the process runs.
void installStorageKey() {
  static const bool installed = [] {
    StorageKey::install([] { return storageKey(); });
    return true;
  }();
  (void)installed;
}

// Every model object of the records, read as the app reads them after a load.
template <typename Chat>
void readChats(ModelContext& context) {
  for (const std::shared_ptr<Chat>& chat : context.template fetch<Chat>()) {
    (void)chat->state();
    (void)chat->name();
    for (const auto& message : chat->backingData().messages) {
      (void)message->status();
      (void)message->fileState();
      (void)message->body();
      (void)message->file();
    }
  }
}

// The first byte chooses the file: a shard (even) or the state file (odd); the rest is its
// payload text. Decoded records are loaded into a container as a store load does and read.
void runStorePayload(const std::uint8_t* data, std::size_t size) {
  installStorageKey();
  Input input(data, size);
  const bool shard = input.byte() % 2 == 0;
  refusing([&] {
    EncryptedStore::Contents contents;
    if (shard) {
      ShardPayload payload = ShardPayload::decode(input.restText());
      contents.contacts = std::move(payload.contacts);
      contents.groups = std::move(payload.groups);
    } else {
      contents.state = StatePayload::decode(input.restText());
    }
    sortByIdText(contents.contacts);
    sortByIdText(contents.groups);
    const std::unique_ptr<ModelContainer> container = makeContainer();
    std::unique_ptr<ModelContext> context = container->makeContext();
    EncryptedStore::insertRecords(contents.contacts, contents.groups, contents.state.outbox,
                                  contents.state.seen, *context);
    context->save();
    readChats<Contact>(container->mainContext());
    readChats<ChatGroup>(container->mainContext());
  });
}

std::vector<Bytes> storePayloadSeeds() {
  installStorageKey();
  MessageRecord message;
  message.id = kMessage;
  message.sealedBody = SealedBox::sealText("hello");
  message.date = dateFromSecondsSince1970(1700000000.5);
  message.statusRaw = "delivered";
  message.expiresAt = dateFromSecondsSince1970(1700086400);
  message.deliveredTo = {kContact};

  ContactRecord contact;
  contact.id = kContact;
  contact.sealedName = SealedBox::sealText("Alex");
  contact.createdAt = dateFromSecondsSince1970(1690000000);
  contact.lastActivity = message.date;
  contact.stateRaw = "active";
  contact.myRelays = {"wss://relay.example.com"};
  contact.theirRelays = {"wss://relay.example.org"};
  contact.messages = {message};

  GroupRecord group;
  group.id = kStoreGroup;
  group.sealedName = SealedBox::sealText("Group");
  group.createdAt = contact.createdAt;
  group.lastActivity = contact.createdAt;
  group.stateRaw = "active";
  group.creatorMemberID = kContact;
  group.blockedMembers = {kMessage};

  OutboxRecord outbox;
  outbox.eventID = std::string(64, 'a');
  outbox.eventJSON = bytesOf(R"({"id":"x"})");
  outbox.relays = {"wss://relay.example.com"};
  outbox.messageID = kMessage;
  outbox.isolation = "contact";
  outbox.createdAt = contact.createdAt;
  outbox.republishAt = message.expiresAt;

  const ShardPayload shard{1, {contact}, {group}};
  const StatePayload state{1, {outbox}, {SeenRecord{std::string(64, 'b'), contact.createdAt}}};
  return {tagged(0, shard.json()), tagged(1, state.json())};
}

// The coded values a sealed field may hold, in the order of the target's choice byte.
enum class Coded { ratchet, addressBook, invitationSecrets, file, join, roster, session, text };
constexpr int kCodedCount = 8;

// The first byte chooses the decoder, the second whether the rest is the plaintext (sealed here
// under the storage key, so that the decoder behind the seal is reached) or the box itself.
void runSealedRecord(const std::uint8_t* data, std::size_t size) {
  installStorageKey();
  Input input(data, size);
  const auto coded = static_cast<Coded>(input.byte() % kCodedCount);
  const bool sealHere = input.byte() % 2 == 0;
  const Bytes box =
      sealHere ? SealedBox::seal(input.rest()) : Bytes(input.rest().begin(), input.rest().end());
  refusing<VaultError>([&] {
    switch (coded) {
      case Coded::ratchet:
        (void)unsealRatchetState(box);
        break;
      case Coded::addressBook:
        (void)unsealAddressBook(box);
        break;
      case Coded::invitationSecrets:
        (void)unsealInvitationSecrets(box);
        break;
      case Coded::file:
        (void)unsealFileAttachment(box);
        break;
      case Coded::join:
        (void)unsealGroupJoin(box);
        break;
      case Coded::roster:
        (void)unsealGroupRoster(box);
        break;
      case Coded::session: {
        const nlohmann::json value = unsealCodedValue(box);
        (void)groupSessionIncludesMe(value);
        (void)GroupSession::fromJson(value);
        break;
      }
      case Coded::text:
        (void)SealedBox::openText(box);
        break;
    }
  });
}

Bytes sealedSeed(Coded coded, const nlohmann::json& value) {
  Bytes out{static_cast<std::uint8_t>(coded), 0};
  const std::string text = wire::dump(value);
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

std::vector<Bytes> sealedRecordSeeds() {
  installStorageKey();
  const DoubleRatchet ratchet = DoubleRatchet::startAsResponder(filled(32, 1), filled(32, 2));
  FileAttachment file;
  file.name = "report.pdf";
  file.type = "application/pdf";
  file.size = 1234;
  file.key = filled(32, 3);
  file.sha256 = std::string(64, 'c');
  file.parts = {FilePart{std::string(64, 'd'), 1300}};
  file.servers = {"https://files.example.com"};
  file.upload.done["https://files.example.com"] = {0};
  GroupJoin join{kContact,    filled(32, 4),
                 "me",        std::vector<std::string>{"wss://relay.example.com"},
                 kStoreGroup, filled(32, 5)};
  GroupRoster roster;
  roster.contacts[kContact] = kStoreGroup;
  roster.invited = {kMessage};
  roster.invitations = std::map<QUuid, QUuid>{{kMessage, kStoreGroup}};
  GroupEpoch epoch{1, filled(32, 6), {}, {"wss://relay.example.com"}, true};
  epoch.members.push_back(
      GroupMember{kContact, "me", platform::Ed25519PrivateKey(filled(32, 7)).publicKey(), {}});
  const GroupSession session =
      GroupSession::fromEpoch(kStoreGroup, kContact, filled(32, 7), std::nullopt, epoch);

  std::vector<Bytes> seeds = {
      sealedSeed(Coded::ratchet, ratchet.toJson()),
      sealedSeed(Coded::addressBook,
                 AddressBook::forNewSession(filled(32, 1), filled(32, 2)).toJson()),
      sealedSeed(Coded::invitationSecrets,
                 InvitationSecrets(filled(32, 8), filled(32, 9), filled(32, 10)).toJson()),
      sealedSeed(Coded::file, file.toJson()),
      sealedSeed(Coded::join, join.toJson()),
      sealedSeed(Coded::roster, roster.toJson()),
      sealedSeed(Coded::session, session.toJson()),
      tagged(static_cast<std::uint8_t>(Coded::text),
             std::string_view("\0caf\xc3\xa9 \xed\xa0\x80", 10))};
  // A box as it lies in a field: sealed, not to be sealed again.
  Bytes stored{static_cast<std::uint8_t>(Coded::text), 1};
  const Bytes box = SealedBox::sealText("name");
  stored.insert(stored.end(), box.begin(), box.end());
  seeds.push_back(stored);
  return seeds;
}

constexpr Target kStoreTargets[] = {
    {"store_payload", runStorePayload, storePayloadSeeds},
    {"sealed_record", runSealedRecord, sealedRecordSeeds},
};

}  // namespace

std::span<const Target> storeTargets() { return kStoreTargets; }

}  // namespace ruvo::fuzz
