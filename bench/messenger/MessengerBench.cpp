// Sealing one text and queueing it in a chat of 1,000, 10,000 or 50,000 messages, store write
// included, and the same work split into its crypto, JSON and store parts, each case in a process
// of its own; the whole send reports the crypto of one send, measured in the same process, beside
// it. Then the sends just after a launch from a store on disk, in the app thread's CPU time, with
// the store writing and with the messenger alone, so that the store's part shows apart.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "BenchMain.hpp"
#include "BenchProcess.hpp"
#include "crypto/AddressBook.hpp"
#include "crypto/DoubleRatchet.hpp"
#include "crypto/Hex.hpp"
#include "crypto/KeyDerivation.hpp"
#include "crypto/Random.hpp"
#include "crypto/SchnorrKey.hpp"
#include "messenger/AppSettings.hpp"
#include "messenger/Messenger.hpp"
#include "messenger/UserDefaults.hpp"
#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"
#include "model/OutboxItem.hpp"
#include "model/SealedBox.hpp"
#include "model/SealedValues.hpp"
#include "platform/crypto/PlatformCrypto.hpp"
#include "protocol/Envelope.hpp"
#include "protocol/WireMessage.hpp"
#include "store/EncryptedStore.hpp"

namespace {

using namespace ruvo;
using bench::drain;
using bench::threadCpuSeconds;

DoubleRatchet senderRatchet() {
  platform::X25519PrivateKey responder;
  return DoubleRatchet::startAsInitiator(platform::secureRandomBytes(32), responder.publicKey(),
                                         false);
}

// Takes a name; returns a contact that messages can be sent to and whose mailboxes are listened
// for, not yet inserted.
std::shared_ptr<Contact> connectedContact(const std::string& name) {
  auto contact = Contact::create(name, Contact::State::connected, {"wss://mine.example"});
  contact->setTheirRelays({"wss://relay1.example"});
  contact->setTheirFeatureLevel(4);
  contact->setSealedRatchet(sealRatchetState(senderRatchet()));
  contact->setSealedAddresses(
      sealAddressBook(AddressBook::forNewSession(randomBytes(32), randomBytes(32))));
  return contact;
}

// A messenger over the store in `folder` as the app opens it: the store is loaded, then written
// by a live store beside the messenger, or, without `withStore`, not at all (the messenger then
// works over the loaded data alone).
struct OverStore {
  void open(bool withStore) {
    auto loaded = EncryptedStore::load(folder, storeKey);
    container = loaded.container;
    if (withStore) store = std::make_unique<EncryptedStore>(folder, storeKey, std::move(loaded));
    defaults = std::make_unique<UserDefaults>(dir.path().toStdString() + "/defaults.json");
    settings = std::make_unique<AppSettings>(*defaults);
    settings->setHasChosenPrivacy(true);
    Messenger::Environment environment;  // no session signals: nothing on the bus
    messenger = std::make_unique<Messenger>(container, *settings, store.get(), environment);
  }
  // Takes nothing; returns once what was saved by now is on the disk and the events it let go
  // (the outbox's publish, which waits for the same write) have run.
  void untilWritten() {
    if (store) {
      bool written = false;
      store->whenWritten([&written](bool) { written = true; });
      while (!written) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    drain();
  }

  QTemporaryDir dir;
  std::filesystem::path folder = std::filesystem::path(dir.path().toStdString()) / "Store";
  platform::SymmetricKey storeKey = platform::SymmetricKey(Bytes(32, 0x17));
  std::shared_ptr<ModelContainer> container;
  std::unique_ptr<EncryptedStore> store;
  std::unique_ptr<UserDefaults> defaults;
  std::unique_ptr<AppSettings> settings;
  std::unique_ptr<Messenger> messenger;
  std::shared_ptr<Contact> contact;
};

// A messenger over a live store whose one chat holds `messages` messages, beside `others` chats
// of one message each; in `folder` when given, else in a folder of its own.
struct Chat : OverStore {
  explicit Chat(std::size_t messages, std::size_t others = 0,
                const std::filesystem::path& storeFolder = {}) {
    if (!storeFolder.empty()) folder = storeFolder;
    open(true);

    auto& context = messenger->context;
    for (std::size_t i = 0; i < others; ++i) {
      auto other = context.insert(connectedContact("Other " + std::to_string(i)));
      auto message = ChatMessage::create(QUuid::createUuid(), "hello", false, dateNow(),
                                         ChatMessage::Status::delivered);
      message->setContact(other);
      context.insert(message);
    }
    contact = context.insert(connectedContact("Ana"));
    for (std::size_t i = 0; i < messages; ++i) {
      auto message = ChatMessage::create(QUuid::createUuid(), "message number " + std::to_string(i),
                                         i % 2 == 0, dateNow(), ChatMessage::Status::delivered);
      message->setContact(contact);
      context.insert(message);
    }
    context.save();
    store->flush();
    store->setWriteDelay(std::chrono::seconds(1));  // as the app's store
  }
  // Takes nothing; returns the seconds the disk alone takes to replace files of the sizes of
  // what a send writes (the chat's shard and the state file).
  double syncedWriteOfItsFiles() const {
    const auto shard =
        EncryptedStore::fileNames()[static_cast<std::size_t>(shardOf(contact->id()))];
    return bench::syncedWriteSeconds(dir.path().toStdString(),
                                     {std::filesystem::file_size(folder / shard),
                                      std::filesystem::file_size(folder / "state.box")});
  }
  // Takes nothing; drops the queued items (their publish tasks ended) and writes that.
  void clearOutbox() {
    drain();
    messenger->context.removeAll<OutboxItem>();
    messenger->context.save();
    store->flush();
  }
};

// The crypto of one send: opening and sealing the ratchet and book boxes, the mailbox key, the
// ratchet step, the envelope filler and the event signature. Takes the number of sends; returns
// the seconds they took.
double cryptoOfSends(std::size_t count) {
  DoubleRatchet ratchet = senderRatchet();
  ratchet.requestSparseKEM();
  const AddressBook book = AddressBook::forNewSession(randomBytes(32), randomBytes(32));
  const std::string ratchetJSON = ratchet.encode();
  const std::string bookJSON = book.toJson().dump();
  const Bytes ratchetBox = SealedBox::sealText(ratchetJSON);
  const Bytes bookBox = SealedBox::sealText(bookJSON);
  const Bytes padded = WireMessage{
      WireMessage::Text{
          QUuid::createUuid(), "See you at eight at the usual place?", dateNow(),
          std::nullopt}}.padded();
  const auto start = std::chrono::steady_clock::now();
  for (std::uint32_t index = 0; index < count; ++index) {
    benchmark::DoNotOptimize(SealedBox::open(ratchetBox));
    benchmark::DoNotOptimize(SealedBox::open(bookBox));
    const Bytes seed = hkdf(book.sendKey, {}, "address/" + std::to_string(index), 32);
    const std::string mailbox = hexString(SchnorrKey::fromSeed(seed).publicKey());
    const Bytes ad = Envelope::associatedData(Envelope::Kind::regular, mailbox, std::nullopt,
                                              ratchet.sendChainSparse);
    auto sealed = ratchet.encrypt(padded, ad, true);
    Envelope envelope{Envelope::Kind::regular, std::nullopt, sealed.header, sealed.body};
    benchmark::DoNotOptimize(ratchet.sendChainSparse ? envelope.paddedBytes(sealed.messageKey)
                                                     : envelope.bytes());
    const SchnorrKey signer = SchnorrKey::fromSeed(sealed.messageKey);
    benchmark::DoNotOptimize(signer.sign(randomBytes(32)));
    benchmark::DoNotOptimize(SealedBox::sealText(ratchetJSON));
    benchmark::DoNotOptimize(SealedBox::sealText(bookJSON));
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The chats a send is measured in, by their number of messages.
void chatSizes(benchmark::internal::Benchmark* cases) {
  cases->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(200);
}

// Takes a case and its chat; labels the case with the chat's size and adds the process's peak
// memory and the disk's own cost of writing the files a send writes.
void reportChat(benchmark::State& state, const Chat& chat) {
  state.SetLabel("messages in the chat: " + std::to_string(state.range(0)));
  state.counters["peakRSS_MiB"] = bench::peakResidentMiB();
  state.counters["syncedWriteOfFiles_ms"] = chat.syncedWriteOfItsFiles() * 1e3;
}

// The whole send of a typed text as the app's thread sees it: sealing, the new message and outbox
// item, save, and the store's files made and handed to its writer; then, apart, the time from the
// call until they are on the disk (when the event may leave).
void BM_SendText(benchmark::State& state) {
  Chat chat(static_cast<std::size_t>(state.range(0)));
  double toDisk = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    chat.messenger->sendText("See you at eight at the usual place?", chat.contact);
    state.PauseTiming();
    chat.untilWritten();
    toDisk += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    chat.clearOutbox();
    state.ResumeTiming();
  }
  reportChat(state, chat);
  state.counters["sendUntilOnDisk_ms"] = toDisk * 1e3 / static_cast<double>(state.iterations());
  constexpr std::size_t sends = 200;
  state.counters["cryptoOfOneSend_ms"] = cryptoOfSends(sends) * 1e3 / sends;
}
BENCHMARK(BM_SendText)->Apply(chatSizes);

void BM_CryptoOfOneSend(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(cryptoOfSends(1));
}
BENCHMARK(BM_CryptoOfOneSend)->Unit(benchmark::kMillisecond);

// The JSON of one send: decoding and encoding the ratchet and the book, the message and the event.
void BM_JSONOfOneSend(benchmark::State& state) {
  DoubleRatchet ratchet = senderRatchet();
  ratchet.requestSparseKEM();
  const std::string ratchetJSON = ratchet.encode();
  const std::string bookJSON =
      AddressBook::forNewSession(randomBytes(32), randomBytes(32)).toJson().dump();
  const WireMessage message{WireMessage::Text{
      QUuid::createUuid(), "See you at eight at the usual place?", dateNow(), std::nullopt}};
  const NostrEvent event = NostrEvent::sign(
      SchnorrKey::fromSeed(Bytes(32, 1)), 1, 1059,
      {{"p", std::string(64, 'a')}, {"expiration", "1800000000"}}, std::string(1400, 'A'));
  for (auto _ : state) {
    benchmark::DoNotOptimize(DoubleRatchet::decode(ratchetJSON).encode());
    benchmark::DoNotOptimize(
        AddressBook::fromJson(nlohmann::json::parse(bookJSON)).toJson().dump());
    benchmark::DoNotOptimize(message.json());
    benchmark::DoNotOptimize(event.toJson().dump());
  }
}
BENCHMARK(BM_JSONOfOneSend)->Unit(benchmark::kMillisecond);

// The store of one send: a new message and outbox item saved and written at once.
void BM_StoreOfOneSend(benchmark::State& state) {
  Chat chat(static_cast<std::size_t>(state.range(0)));
  auto& context = chat.messenger->context;
  const NostrEvent event =
      NostrEvent::sign(SchnorrKey::fromSeed(Bytes(32, 1)), 1, 1059, {}, std::string(1400, 'A'));
  for (auto _ : state) {
    state.PauseTiming();
    auto message = ChatMessage::create(QUuid::createUuid(), "See you at eight?", true, dateNow(),
                                       ChatMessage::Status::sending);
    state.ResumeTiming();
    message->setContact(chat.contact);
    context.insert(message);
    context.insert(OutboxItem::create(event, {"wss://relay1.example"}, message->id(), "shared"));
    context.save();
    chat.store->flush();
    state.PauseTiming();
    chat.clearOutbox();
    state.ResumeTiming();
  }
  reportChat(state, chat);
}
BENCHMARK(BM_StoreOfOneSend)->Apply(chatSizes);

// The messenger as the app has it after a launch: a store made and written by a child process
// (so that nothing it made stays warm here), loaded here, and a messenger over it. Without
// `withStore` the messenger works over the loaded data alone and writes nothing: what a send
// costs then is the messenger's own part.
struct Launched : OverStore {
  Launched(std::size_t messages, std::size_t others, bool withStore) {
    if (!bench::runInChild([&] { Chat made(messages, others, folder); })) {
      std::fprintf(stderr, "could not write the store\n");
      std::exit(1);
    }
    open(withStore);
    for (const auto& candidate : messenger->context.fetch<Contact>()) {
      if (candidate->name() == "Ana") contact = candidate;
    }
    if (store) store->setWriteDelay(std::chrono::seconds(1));
    // The planning of what to listen for that the app's start makes before anything is sent,
    // and the ratchets that the messenger's start opens ahead.
    messenger->refreshSubscriptions();
    QCoro::waitFor(messenger->openRatchetsAhead());
  }
};

// The sends of a person typing in a chat just after launch, as the app's thread pays for them:
// the first send of the process, and the median of sends 2 to 11, each after the one before is
// on disk, in thread CPU time. Arguments: the chat's messages, the other chats in the store, and
// whether the store writes (1) or the messenger works alone (0). The crypto of one send is
// measured in the same process after them.
void BM_SendsAfterLaunch(benchmark::State& state) {
  Launched app(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)),
               state.range(2) != 0);
  double first = 0;
  long firstFaults = 0;
  std::vector<double> later;
  std::vector<long> laterFaults;
  for (auto _ : state) {
    for (int send = 1; send <= 11; ++send) {
      const long faultsBefore = bench::threadMinorFaults();
      const double start = threadCpuSeconds();
      app.messenger->sendText("See you at eight at the usual place?", app.contact);
      const double spent = threadCpuSeconds() - start;
      const long faults = bench::threadMinorFaults() - faultsBefore;
      if (send == 1) {
        first = spent;
        firstFaults = faults;
      } else {
        later.push_back(spent);
        laterFaults.push_back(faults);
      }
      app.untilWritten();
    }
  }
  std::sort(later.begin(), later.end());
  std::sort(laterFaults.begin(), laterFaults.end());
  state.SetLabel(std::string(state.range(2) != 0 ? "with the store" : "messenger alone") +
                 ", messages in the chat: " + std::to_string(state.range(0)) +
                 ", other chats: " + std::to_string(state.range(1)));
  state.counters["firstSendCPU_ms"] = first * 1e3;
  state.counters["sends2to11MedianCPU_ms"] = later[later.size() / 2] * 1e3;
  state.counters["sends2to11MaxCPU_ms"] = later.back() * 1e3;
  // Pages the app's thread touched for the first time in the send: each costs a fault.
  state.counters["firstSendPageFaults"] = static_cast<double>(firstFaults);
  state.counters["sends2to11MedianPageFaults"] =
      static_cast<double>(laterFaults[laterFaults.size() / 2]);
  constexpr std::size_t sends = 200;
  const double cryptoStart = threadCpuSeconds();
  cryptoOfSends(sends);
  state.counters["cryptoOfOneSendCPU_ms"] = (threadCpuSeconds() - cryptoStart) * 1e3 / sends;
  state.counters["peakRSS_MiB"] = bench::peakResidentMiB();
}
BENCHMARK(BM_SendsAfterLaunch)
    ->ArgsProduct({{1000, 10000, 50000}, {0}, {1, 0}})
    ->Args({10000, 199, 1})
    ->Args({10000, 199, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
