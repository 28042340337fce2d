// Costs of group messaging: sealing and opening one group message with and without the
// post-quantum signature, rekeying a group of ten on the creator's device (nine pairwise sends and
// the saves included), and receiving one group event on a member's device (address update
// included), with the mailbox-key cache's worth measured beside it in the same run.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <time.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "BenchMain.hpp"
#include "crypto/AddressBook.hpp"
#include "crypto/Base64.hpp"
#include "crypto/DoubleRatchet.hpp"
#include "crypto/Hex.hpp"
#include "crypto/KeyDerivation.hpp"
#include "crypto/Random.hpp"
#include "crypto/SchnorrKey.hpp"
#include "groups/GroupPeople.hpp"
#include "groups/GroupSession.hpp"
#include "messenger/AppSettings.hpp"
#include "messenger/GroupSupport.hpp"
#include "messenger/Messenger.hpp"
#include "messenger/UserDefaults.hpp"
#include "model/ChatGroup.hpp"
#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"
#include "model/GroupRoster.hpp"
#include "model/OutboxItem.hpp"
#include "model/SealedValues.hpp"
#include "platform/crypto/PlatformCrypto.hpp"
#include "protocol/GroupEpoch.hpp"
#include "protocol/GroupMember.hpp"
#include "protocol/GroupWire.hpp"
#include "protocol/NostrEvent.hpp"
#include "protocol/WireMessage.hpp"
#include "store/EncryptedStore.hpp"

namespace {

using namespace ruvo;
using bench::drain;
using test::Person;
using test::sessionFor;

const std::string groupRelay = "wss://relay1.example";
constexpr std::size_t groupSize = 10;
const std::string shortText = "See you at eight at the usual place?";
// A text whose group message JSON is 11,000 bytes: the largest bucket holds it with and without
// the post-quantum signature, and the JSON limit (11,056 bytes) is near.
constexpr std::size_t largeMessageBytes = 11000;

// Takes whether everyone announced a post-quantum key; returns the ten people of a full group.
std::vector<Person> makePeople(bool postQuantum) {
  std::vector<Person> people;
  for (std::size_t i = 0; i < groupSize; ++i) {
    Person p{QUuid::createUuid(), "member " + std::to_string(i), randomBytes(32), std::nullopt};
    if (postQuantum) p.postQuantumSeed = randomBytes(32);
    people.push_back(std::move(p));
  }
  return people;
}

GroupEpoch makeEpoch(std::uint32_t number, const std::vector<Person>& people, bool shaped) {
  GroupEpoch epoch{
      number, randomBytes(32), {}, {groupRelay}, shaped ? std::optional(true) : std::nullopt};
  for (const Person& p : people) epoch.members.push_back(p.member());
  return epoch;
}

// Takes a body length; returns the JSON of a group text with a fresh id, as broadcast seals it.
// The date is whole seconds, so that every such JSON has the same length.
Bytes groupText(std::size_t bodyLength) {
  std::string body = bodyLength <= shortText.size() ? shortText : std::string(bodyLength, 'a');
  const Date sentAt = dateFromSecondsSince1970(std::floor(secondsSince1970(dateNow())));
  return GroupWire{GroupWire::Text{QUuid::createUuid(), std::move(body), sentAt, std::nullopt}}
      .json();
}

// Takes nothing; returns the body length whose group text JSON is largeMessageBytes long.
std::size_t largeBodyLength() {
  const std::size_t overhead = groupText(1000).size() - 1000;
  return largeMessageBytes - overhead;
}

// Where a device keeps its data: no live store (saves stay in the model), a live store in memory
// (/dev/shm: its writes cost only the processor, the sync is free) or on the disk (each write
// syncs). A live store writes every save at once, as the app's does.
enum class Storage { none, memory, disk };

std::string storageName(Storage storage) {
  switch (storage) {
    case Storage::none:
      return "no store";
    case Storage::memory:
      return "store in memory";
    case Storage::disk:
      return "store on disk";
  }
  return "";
}

// Takes a storage; returns the template of its scratch folder (the disk's temporary folder
// where no /dev/shm exists).
QString scratchTemplate(Storage storage) {
  const bool inMemory = storage != Storage::disk && QDir(QStringLiteral("/dev/shm")).exists();
  return (inMemory ? QStringLiteral("/dev/shm") : QDir::tempPath()) + "/group_bench-XXXXXX";
}

// A messenger in a scratch folder, on the built-in Tor route that is never started: its relay
// pool stays offline, so nothing reaches the network.
struct Device {
  explicit Device(Storage storage) : dir(scratchTemplate(storage)) {
    const auto folder = std::filesystem::path(dir.path().toStdString()) / "Store";
    auto loaded = EncryptedStore::load(folder, storeKey);
    container = loaded.container;
    if (storage != Storage::none) {
      store = std::make_unique<EncryptedStore>(folder, storeKey, std::move(loaded));
    }
    defaults = std::make_unique<UserDefaults>(dir.path().toStdString() + "/defaults.json");
    settings = std::make_unique<AppSettings>(*defaults);
    settings->setHasChosenPrivacy(true);
    settings->setProxyMode(AppSettings::ProxyMode::builtInTor);
    Messenger::Environment environment;  // no session signals: nothing on the bus
    messenger = std::make_unique<Messenger>(container, *settings, store.get(), environment);
  }

  // Takes a relay of the contact's own; returns a connected contact at feature level 4 whose
  // ratchet seals, saved.
  std::shared_ptr<Contact> connectedContact(const std::string& relay) {
    platform::X25519PrivateKey responder;
    auto contact = Contact::create("Ana", Contact::State::connected, {"wss://mine.example"});
    contact->setTheirRelays({relay});
    contact->setTheirFeatureLevel(Messenger::currentFeatureLevel);
    contact->setSealedRatchet(sealRatchetState(DoubleRatchet::startAsInitiator(
        platform::secureRandomBytes(32), responder.publicKey(), false)));
    contact->setSealedAddresses(
        sealAddressBook(AddressBook::forNewSession(randomBytes(32), randomBytes(32))));
    contact = messenger->context.insert(contact);
    messenger->context.save();
    return contact;
  }

  // Takes nothing; drops the queued items and writes that. Returns how many there were.
  std::size_t clearOutbox() {
    drain();
    const std::size_t removed = messenger->context.removeAll<OutboxItem>();
    messenger->context.save();
    if (store) store->flush();
    return removed;
  }

  QTemporaryDir dir;
  platform::SymmetricKey storeKey = platform::SymmetricKey(Bytes(32, 0x17));
  std::shared_ptr<ModelContainer> container;
  std::unique_ptr<EncryptedStore> store;
  std::unique_ptr<UserDefaults> defaults;
  std::unique_ptr<AppSettings> settings;
  std::unique_ptr<Messenger> messenger;
};

// ---- 1. Sealing and opening one group message ----

// Arguments: post-quantum signature (0/1), message (0: short text, 1: 11,000 bytes), shaped
// epoch (0: plain form, 1: padded form).
void sealingArguments(benchmark::internal::Benchmark* b) {
  b->ArgNames({"pq", "large", "shaped"})->ArgsProduct({{0, 1}, {0, 1}, {0, 1}});
  b->Unit(benchmark::kMicrosecond);
}

struct SealingCase {
  explicit SealingCase(const benchmark::State& state)
      : people(makePeople(state.range(0) != 0)),
        epoch(makeEpoch(1, people, state.range(2) != 0)),
        sender(sessionFor(group, people[1], epoch)),
        receiver(sessionFor(group, people[2], epoch)),
        message(groupText(state.range(1) != 0 ? largeBodyLength() : shortText.size())) {}

  // Takes nothing; returns the sender's next message sealed and the address it went to.
  std::pair<GroupSession::Sealed, GroupSession::Address> sealNext() {
    const GroupSession::Address address{sender.current.number, sender.me, sender.current.sendIndex};
    return {sender.seal(message), address};
  }

  void report(benchmark::State& state, std::size_t envelopeBytes) const {
    state.counters["envelopeBytes"] = static_cast<double>(envelopeBytes);
    state.counters["messageBytes"] = static_cast<double>(message.size());
    state.SetLabel(sender.current.requiresPostQuantumSignature() ? "with post-quantum signature"
                                                                 : "Ed25519 only");
  }

  QUuid group = QUuid::createUuid();
  std::vector<Person> people;
  GroupEpoch epoch;
  GroupSession sender;
  GroupSession receiver;
  Bytes message;
};

void BM_GroupSeal(benchmark::State& state) {
  SealingCase c(state);
  std::size_t envelopeBytes = 0;
  for (auto _ : state) {
    GroupSession::Sealed sealed = c.sender.seal(c.message);
    envelopeBytes = sealed.envelope.size();
    benchmark::DoNotOptimize(sealed);
  }
  c.report(state, envelopeBytes);
}
BENCHMARK(BM_GroupSeal)->Apply(sealingArguments);

// Each envelope opens once: the next one is sealed with the clock stopped.
void BM_GroupOpen(benchmark::State& state) {
  SealingCase c(state);
  std::size_t envelopeBytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto [sealed, address] = c.sealNext();
    envelopeBytes = sealed.envelope.size();
    state.ResumeTiming();
    benchmark::DoNotOptimize(c.receiver.open(sealed.envelope, address, sealed.mailbox));
  }
  c.report(state, envelopeBytes);
}
BENCHMARK(BM_GroupOpen)->Apply(sealingArguments);

// ---- 2. Rekeying a group of ten on the creator's device ----

// Every write of a store file ends in the rename of its temporary copy over the file: counting
// renames counts the files the store writes, and the size of each file renamed into place the
// bytes. Syncs are counted apart (a file's and its folder's).
std::atomic<int> fileRenames{0};
std::atomic<int> stateFileRenames{0};
std::atomic<long long> renamedBytes{0};
std::atomic<int> fileSyncs{0};

double clockSeconds(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double processCPUSeconds() { return clockSeconds(CLOCK_PROCESS_CPUTIME_ID); }

// Takes samples; returns their median. Never throws beyond allocation.
double median(std::vector<double> samples) {
  const auto middle = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
  std::nth_element(samples.begin(), middle, samples.end());
  return *middle;
}

// The cryptography of one pairwise send of a new epoch, with the ratchet state at hand: the
// message sealed by the ratchet (full headers, as the bench's contacts have), the mailbox key
// derived and the event signed with the key the message key gives. CPU seconds per send.
double pairwiseSendCryptoSeconds(const std::vector<Person>& people) {
  platform::X25519PrivateKey responder;
  DoubleRatchet ratchet = DoubleRatchet::startAsInitiator(platform::secureRandomBytes(32),
                                                          responder.publicKey(), false);
  const Bytes padded = WireMessage{
      WireMessage::GroupKey{
          QUuid::createUuid(), "Friends", makeEpoch(2, people, true), people[0].id,
          std::nullopt}}.padded();
  const Bytes associatedData(80, 0xAD);
  const Bytes addressKey = randomBytes(32);
  constexpr int sends = 200;
  const double start = processCPUSeconds();
  for (int i = 0; i < sends; ++i) {
    const DoubleRatchet::Encrypted sealed = ratchet.encrypt(padded, associatedData, true);
    const Bytes seed = hkdf(addressKey, {}, "address/" + std::to_string(i), 32);
    const std::string mailbox = hexString(SchnorrKey::fromSeed(seed).publicKey());
    Bytes envelope = sealed.header;
    envelope.insert(envelope.end(), sealed.body.begin(), sealed.body.end());
    benchmark::DoNotOptimize(NostrEvent::sign(SchnorrKey::fromSeed(sealed.messageKey), 0,
                                              NostrEvent::kindSealed, {{"p", mailbox}},
                                              base64Encode(envelope)));
  }
  return (processCPUSeconds() - start) / sends;
}

// startNewEpoch with the members unchanged, as the periodic rotation does: a new epoch, a
// groupKey sealed with each of the nine contacts' ratchets, one save and store write for all of
// them (waited for until it is on the disk), the subscription refresh and the outbox flush. The
// queued items are dropped between rounds with the clock stopped, so the outbox does not grow.
// Arg storage: see Storage (0 none, 1 in memory, 2 on disk): the first two apart show what the
// store's writes cost. Counters:
// cpu_ms (the process's CPU time per rekey), crypto_ms (the cryptography of nine pairwise sends
// measured in the same run, see pairwiseSendCryptoSeconds), vsCrypto (their ratio, goal <= 8),
// cpuMedian_ms and vsCryptoMedian (the same by the median rekey), firstRekeyCpu_ms (the first
// timed rekey of this process, every case running in a fresh one), mainCpuMedian_ms and
// otherCpuMedian_ms (the median rekey's CPU on the app's thread and on the others: the store's
// writer, whose sealing, writes and syncs are all that storage changes there),
// filesWritten (store files written per rekey), storeKiB (their size), syncs (file and folder
// syncs per rekey) and stateWrites (writes of the state file, the one file every store write
// includes).
void BM_StartNewEpoch(benchmark::State& state) {
  const auto storage = static_cast<Storage>(state.range(0));
  Device device(storage);
  // As in the app: saves that nothing forces to disk at once (the outbox's bookkeeping after a
  // publication, here refused at once by the offline pool) are written together a second later.
  if (device.store) device.store->setWriteDelay(std::chrono::seconds(1));
  Messenger& messenger = *device.messenger;
  const std::vector<Person> people = makePeople(false);
  GroupRoster roster;
  for (std::size_t i = 1; i < people.size(); ++i) {
    auto contact = device.connectedContact("wss://peer" + std::to_string(i) + ".example");
    roster.contacts[people[i].id] = contact->id();
  }
  auto group = ChatGroup::create(QUuid::createUuid(), "Friends", ChatGroup::State::active, true);
  const GroupEpoch first = makeEpoch(1, people, true);
  storeGroupSession(*group, sessionFor(group->id(), people[0], first));
  group->setCreatorMemberID(people[0].id);
  group->setEpochStartedAt(messenger.currentDate());
  group->setSealedRoster(sealGroupRoster(roster));
  messenger.context.insert(group);
  messenger.context.save();

  // A long-lived group holds four former epochs: start from there.
  for (int i = 0; i < 5; ++i) {
    messenger.startNewEpoch(group, first.members, messenger.currentDate());
    device.clearOutbox();
  }
  const double cryptoSeconds = 9 * pairwiseSendCryptoSeconds(people);
  std::size_t sent = 0;
  double cpuSeconds = 0;
  std::vector<double> rekeyCPU;
  std::vector<double> mainCPU;
  std::vector<double> otherCPU;
  int renames = 0;
  int stateWrites = 0;
  long long bytes = 0;
  int syncs = 0;
  for (auto _ : state) {
    const int renamesBefore = fileRenames.load();
    const int stateWritesBefore = stateFileRenames.load();
    const long long bytesBefore = renamedBytes.load();
    const int syncsBefore = fileSyncs.load();
    const double cpuBefore = processCPUSeconds();
    const double mainBefore = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
    messenger.startNewEpoch(group, first.members, messenger.currentDate());
    // The store writes beside the app's thread: the rekey is done once its write is on the disk.
    while (device.store && device.store->isWriting()) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    mainCPU.push_back(clockSeconds(CLOCK_THREAD_CPUTIME_ID) - mainBefore);
    rekeyCPU.push_back(processCPUSeconds() - cpuBefore);
    otherCPU.push_back(std::max(0.0, rekeyCPU.back() - mainCPU.back()));
    cpuSeconds += rekeyCPU.back();
    renames += fileRenames.load() - renamesBefore;
    stateWrites += stateFileRenames.load() - stateWritesBefore;
    bytes += renamedBytes.load() - bytesBefore;
    syncs += fileSyncs.load() - syncsBefore;
    state.PauseTiming();
    sent += device.clearOutbox();
    state.ResumeTiming();
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["cpu_ms"] = cpuSeconds / iterations * 1e3;
  state.counters["crypto_ms"] = cryptoSeconds * 1e3;
  state.counters["vsCrypto"] = cpuSeconds / iterations / cryptoSeconds;
  // The median is the steadier figure on a busy machine; the first rekey is the one in a process
  // whose allocator and caches only the set-up has warmed.
  const double medianRekey = median(rekeyCPU);
  state.counters["cpuMedian_ms"] = medianRekey * 1e3;
  state.counters["vsCryptoMedian"] = medianRekey / cryptoSeconds;
  state.counters["mainCpuMedian_ms"] = median(mainCPU) * 1e3;
  state.counters["otherCpuMedian_ms"] = median(otherCPU) * 1e3;
  state.counters["firstRekeyCpu_ms"] = rekeyCPU.front() * 1e3;
  state.counters["filesWritten"] = static_cast<double>(renames) / iterations;
  state.counters["storeKiB"] = static_cast<double>(bytes) / 1024.0 / iterations;
  state.counters["syncs"] = static_cast<double>(syncs) / iterations;
  state.counters["stateWrites"] = static_cast<double>(stateWrites) / iterations;
  const auto session = openGroupSession(*group);
  state.counters["groupKeysSent"] =
      static_cast<double>(sent) / static_cast<double>(state.iterations());
  state.counters["epoch"] = session ? static_cast<double>(session->current.number) : 0.0;
  state.SetLabel(storageName(storage) + ", group of 10, 9 connected contacts");
}
BENCHMARK(BM_StartNewEpoch)
    ->ArgName("storage")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);

// ---- 3. Receiving one group event on a member's device ----

// A member's device (people[1]) in a group of ten made by people[0], its session holding
// `epochs` epochs; people[2] is the member whose events arrive.
struct MemberDevice {
  MemberDevice(bool postQuantum, int epochs, Storage storage = Storage::memory)
      : device(storage), people(makePeople(postQuantum)) {
    group = ChatGroup::create(QUuid::createUuid(), "Friends", ChatGroup::State::active, false);
    GroupEpoch epoch = makeEpoch(1, people, true);
    GroupSession mine = sessionFor(group->id(), people[1], epoch);
    for (int n = 2; n <= epochs; ++n) {
      epoch = makeEpoch(static_cast<std::uint32_t>(n), people, true);
      mine.startEpoch(epoch, dateNow());
    }
    sender = sessionFor(group->id(), people[2], epoch);
    storeGroupSession(*group, mine);
    group->setCreatorMemberID(people[0].id);
    messenger().context.insert(group);
    messenger().context.save();
  }

  Messenger& messenger() { return *device.messenger; }

  // Takes nothing; returns the sender's next text as the relay event broadcast makes of it, with
  // the mailbox owner the address map would give.
  std::pair<NostrEvent, Messenger::GroupMailbox> nextEvent() {
    const GroupSession::Address address{sender.current.number, sender.me, sender.current.sendIndex};
    const GroupSession::Sealed sealed = sender.seal(groupText(shortText.size()));
    const auto now = static_cast<std::int64_t>(secondsSince1970(dateNow()));
    NostrEvent event =
        NostrEvent::sign(SchnorrKey::fromSeed(sealed.messageKey), now, NostrEvent::kindSealed,
                         {{"p", sealed.mailbox}, {"expiration", std::to_string(now + 7 * 86400)}},
                         base64Encode(sealed.envelope));
    return {std::move(event), Messenger::GroupMailbox{group->id(), address}};
  }

  Device device;
  std::vector<Person> people;
  std::shared_ptr<ChatGroup> group;
  GroupSession sender;
};

// receiveGroupEvent for a text from another member: open, store the session, the message and
// its receipt, save, then updateGroupAddresses with a warm cache (one new mailbox key per event:
// the sender's window moves on by one). The stored message is deleted between rounds with the
// clock stopped, so the conversation does not grow. Args: post-quantum signature (0/1), storage
// (as for BM_StartNewEpoch).
void BM_ReceiveGroupEvent(benchmark::State& state) {
  const auto storage = static_cast<Storage>(state.range(1));
  MemberDevice member(state.range(0) != 0, 1, storage);
  Messenger& messenger = member.messenger();
  std::size_t stored = 0;
  auto receiveOne = [&](bool timed) {
    if (timed) state.PauseTiming();
    auto [event, owner] = member.nextEvent();
    const std::string mailbox = event.firstTagValue("p").value_or("");
    const auto before = member.group->messages().size();
    if (timed) state.ResumeTiming();
    messenger.receiveGroupEvent(event, mailbox, owner);
    if (timed) state.PauseTiming();
    const auto messages = member.group->messages();
    if (messages.size() > before) ++stored;
    for (const auto& message : messages) messenger.context.remove(message);
    messenger.context.save();
    drain();
    if (timed) state.ResumeTiming();
  };
  // The first event fills the cache of the group's mailbox keys.
  receiveOne(false);
  stored = 0;
  for (auto _ : state) receiveOne(true);
  state.counters["stored"] = static_cast<double>(stored) / static_cast<double>(state.iterations());
  state.counters["envelopeBytes"] =
      static_cast<double>(base64Decode(member.nextEvent().first.content).value_or(Bytes{}).size());
  state.SetLabel(storageName(storage) +
                 (state.range(0) != 0 ? ", with post-quantum signature" : ", Ed25519 only"));
}
BENCHMARK(BM_ReceiveGroupEvent)
    ->ArgNames({"pq", "storage"})
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(300);

// updateGroupAddresses alone for a group of ten (nine members listened to, six indices each, per
// epoch held): arg cold 1 empties the key cache before every round, so every key is derived.
void BM_UpdateGroupAddresses(benchmark::State& state) {
  const bool cold = state.range(1) != 0;
  MemberDevice member(false, static_cast<int>(state.range(0)));
  Messenger& messenger = member.messenger();
  const GroupSession session = openGroupSession(*member.group).value();
  const QUuid id = member.group->id();
  messenger.updateGroupAddresses(session, id);
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      messenger.keyCache.clear();
      state.ResumeTiming();
    }
    messenger.updateGroupAddresses(session, id);
  }
  state.counters["addresses"] = static_cast<double>(session.listeningAddresses().size());
  state.SetLabel(cold ? "every key derived" : "every key cached");
}
BENCHMARK(BM_UpdateGroupAddresses)
    ->ArgNames({"epochs", "cold"})
    ->ArgsProduct({{1, 5}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// Deriving one group mailbox key, the work the cache saves per address.
void BM_DeriveGroupMailboxKey(benchmark::State& state) {
  const Bytes addressKey = randomBytes(32);
  GroupSession::Address address{1, QUuid::createUuid(), 0};
  for (auto _ : state) {
    benchmark::DoNotOptimize(GroupSession::mailbox(address, addressKey).publicKey());
    ++address.index;
  }
}
BENCHMARK(BM_DeriveGroupMailboxKey)->Unit(benchmark::kMicrosecond);

}  // namespace

extern "C" int rename(const char* from, const char* to) noexcept {
  using Rename = int (*)(const char*, const char*);
  static const auto real = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"));
  ++fileRenames;
  if (std::string_view(to).ends_with("/state.box")) ++stateFileRenames;
  const int result = real(from, to);
  struct stat written {};
  if (result == 0 && ::stat(to, &written) == 0) renamedBytes += written.st_size;
  return result;
}

extern "C" int fsync(int fd) {
  using Sync = int (*)(int);
  static const auto real = reinterpret_cast<Sync>(::dlsym(RTLD_NEXT, "fsync"));
  ++fileSyncs;
  return real(fd);
}
