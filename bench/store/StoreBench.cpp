// Loading a large store and persisting one message into a large chat, each case in a process of
// its own, with its yardstick measured in the same process: decrypting the same files for the
// load, the raw cipher over a file of the shard's size for the save.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

#include "BenchProcess.hpp"
#include "LargeStore.hpp"

#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"
#include "platform/crypto/PlatformCrypto.hpp"
#include "store/EncryptedStore.hpp"

namespace {

using namespace ruvo;

platform::SymmetricKey benchKey() { return platform::SymmetricKey(Bytes(32, 0x42)); }

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A store folder written once per process for the given shape. A child process writes it, so
// that the records made for writing do not count towards the peak memory of loading.
std::filesystem::path storeOf(QTemporaryDir& dir, std::size_t chats, std::size_t perChat) {
  const std::filesystem::path folder = std::filesystem::path(dir.path().toStdString()) / "Store";
  if (std::filesystem::exists(folder)) return folder;
  const bool written = bench::runInChild([&] {
    std::vector<ContactRecord> contacts;
    std::uint32_t serial = 0;
    for (std::size_t i = 0; i < chats; ++i)
      contacts.push_back(bench::contactRecord(perChat, serial));
    EncryptedStore::writeAll(contacts, {}, StatePayload{}, folder, benchKey());
  });
  if (!written) {
    std::fprintf(stderr, "could not write the store\n");
    std::exit(1);
  }
  return folder;
}

// Reading and decrypting the 17 files, one after another, without decoding them.
double decryptOnlySeconds(const std::filesystem::path& folder, const platform::SymmetricKey& key) {
  const auto start = std::chrono::steady_clock::now();
  for (int index = 0; index <= EncryptedStore::stateFileIndex; ++index) {
    benchmark::DoNotOptimize(
        EncryptedStore::readPayload(EncryptedStore::baseName(index), folder, key));
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One load in a fresh process: its time, its peak memory, and what stays resident afterwards
// against what the loaded store really holds.
void BM_Load100kMessagesIn200Chats(benchmark::State& state) {
  static QTemporaryDir dir;
  const auto folder = storeOf(dir, 200, 500);
  const auto key = benchKey();
  const double cpuBefore = bench::processCpuSeconds();
  double liveAfterLoad = 0;
  double residentAfterLoad = 0;
  for (auto _ : state) {
    EncryptedStore::Loaded loaded = EncryptedStore::load(folder, key);
    benchmark::DoNotOptimize(loaded.chatOf.size());
    state.PauseTiming();
    liveAfterLoad = bench::liveHeapMiB();
    residentAfterLoad = bench::residentMiB();
    state.ResumeTiming();
  }
  // CPU of every thread (the files are read side by side): what the load costs on a quiet machine.
  state.counters["allThreadsCPU_s"] =
      (bench::processCpuSeconds() - cpuBefore) / static_cast<double>(state.iterations());
  state.counters["peakRSS_MiB"] = bench::peakResidentMiB();
  state.counters["liveAfterLoad_MiB"] = liveAfterLoad;
  state.counters["residentAfterLoad_MiB"] = residentAfterLoad;
  state.counters["residentPerLive"] = residentAfterLoad / liveAfterLoad;
  state.counters["decryptOnly_s"] = decryptOnlySeconds(folder, key);
}
BENCHMARK(BM_Load100kMessagesIn200Chats)->Unit(benchmark::kMillisecond)->Iterations(1);

// The yardstick of the load's memory: decrypting the same files in a fresh process.
void BM_DecryptOnly100kMessagesIn200Chats(benchmark::State& state) {
  static QTemporaryDir dir;
  const auto folder = storeOf(dir, 200, 500);
  const auto key = benchKey();
  for (auto _ : state) benchmark::DoNotOptimize(decryptOnlySeconds(folder, key));
  state.counters["peakRSS_MiB"] = bench::peakResidentMiB();
}
BENCHMARK(BM_DecryptOnly100kMessagesIn200Chats)->Unit(benchmark::kMillisecond)->Iterations(1);

// The files alone (open, authenticate, decode the records): the part of loading before models.
void BM_ReadAll100kMessagesIn200Chats(benchmark::State& state) {
  static QTemporaryDir dir;
  const auto folder = storeOf(dir, 200, 500);
  const auto key = benchKey();
  for (auto _ : state) {
    EncryptedStore::Contents contents = EncryptedStore::readAll(folder, key);
    benchmark::DoNotOptimize(contents.contacts.size());
  }
  state.counters["peakRSS_MiB"] = bench::peakResidentMiB();
}
BENCHMARK(BM_ReadAll100kMessagesIn200Chats)->Unit(benchmark::kMillisecond)->Iterations(3);

// The raw cipher over a plaintext of `size` bytes, in seconds: the floor of writing such a file.
double rawSealSeconds(std::size_t size) {
  const Bytes plaintext(size, 7);
  const auto key = benchKey();
  constexpr int rounds = 20;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i)
    benchmark::DoNotOptimize(platform::ChaChaPoly::seal(plaintext, key.bytes()));
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
}

// The same in this thread's CPU time, the median of a few rounds: the yardstick of a save's CPU,
// which a loaded machine disturbs less than wall time.
double rawSealCpuSeconds(std::size_t size) {
  const Bytes plaintext(size, 7);
  const auto key = benchKey();
  std::vector<double> rounds;
  for (int i = 0; i < 21; ++i) {
    const double start = bench::threadCpuSeconds();
    benchmark::DoNotOptimize(platform::ChaChaPoly::seal(plaintext, key.bytes()));
    rounds.push_back(bench::threadCpuSeconds() - start);
  }
  return median(rounds);
}

// The raw seal of a plaintext of `size` bytes followed by replacing a file of the sealed bytes in
// `folder` the usual way (a temporary file written with write(2), synced, renamed, the folder
// synced), in this thread's CPU time, the median of a few rounds: the seal's yardstick with the
// kernel's part of writing and syncing the file added.
double rawSealWriteSyncCpuSeconds(std::size_t size, const std::filesystem::path& folder) {
  const Bytes plaintext(size, 7);
  const auto key = benchKey();
  const std::filesystem::path target = folder / "floor.box";
  const std::filesystem::path temporary = folder / ".floor.box.tmp";
  std::vector<double> rounds;
  for (int i = 0; i < 15; ++i) {
    const double start = bench::threadCpuSeconds();
    const Bytes sealed = platform::ChaChaPoly::seal(plaintext, key.bytes());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool done = fd >= 0;
    for (std::size_t written = 0; done && written < sealed.size();) {
      const ssize_t put = ::write(fd, sealed.data() + written, sealed.size() - written);
      done = put > 0;
      written += done ? static_cast<std::size_t>(put) : 0;
    }
    done = done && ::fsync(fd) == 0;
    if (fd >= 0) done = ::close(fd) == 0 && done;
    done = done && ::rename(temporary.c_str(), target.c_str()) == 0;
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    done = done && folderFd >= 0 && ::fsync(folderFd) == 0;
    if (folderFd >= 0) ::close(folderFd);
    rounds.push_back(bench::threadCpuSeconds() - start);
    if (!done) return 0;
  }
  std::filesystem::remove(target);
  return median(rounds);
}

// Takes a record, its chat and the context; adds the message to the chat and saves.
void saveNewMessage(const MessageRecord& record, const std::shared_ptr<Contact>& contact,
                    ModelContext& context) {
  auto message =
      ChatMessage::fromRecord(record.id, record.sealedBody, true, record.date, "sending");
  message->setContact(contact);
  context.save();
}

// One save of one new message into a chat of 10,000 messages, written at once (no delay), in a
// fresh process, beside the raw seal of a plaintext the size of that shard. Besides wall time,
// the saving thread's CPU (sealing and the file's write included): the first save after the
// load, saves 2 to 11 of the process (median), and the median of all saves in the loop.
void BM_PersistOneMessageInA10kChat(benchmark::State& state) {
  static QTemporaryDir dir;
  const auto folder = storeOf(dir, 1, 10000);
  const auto key = benchKey();
  EncryptedStore store(folder, key, EncryptedStore::load(folder, key));
  ModelContext& context = store.container()->mainContext();
  auto contact = context.fetch<Contact>().front();
  const double firstStart = bench::threadCpuSeconds();
  contact->setUnreadCount(1);
  context.save();  // the first write after launch
  const double firstSaveCpu = bench::threadCpuSeconds() - firstStart;
  std::uint32_t serial = 1000000;
  double saving = 0;
  std::vector<double> cpu;
  for (auto _ : state) {
    const MessageRecord record = bench::messageRecord(serial++);
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = bench::threadCpuSeconds();
    saveNewMessage(record, contact, context);
    cpu.push_back(bench::threadCpuSeconds() - cpuStart);
    saving += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const auto shardBytes = std::filesystem::file_size(
      folder /
      EncryptedStore::fileNames()[static_cast<std::size_t>(shardOf(contact->backingData().id))]);
  const double rawSeal = rawSealSeconds(shardBytes);
  const double perSave = saving / static_cast<double>(state.iterations());
  state.counters["perRawSeal"] = perSave / rawSeal;
  const double rawSealCpu = rawSealCpuSeconds(shardBytes);
  const std::vector<double> early(cpu.begin() + 1,
                                  cpu.begin() + std::min<std::ptrdiff_t>(11, std::ssize(cpu)));
  state.counters["rawSealCPU_ms"] = rawSealCpu * 1e3;
  state.counters["firstSaveCPU_ms"] = firstSaveCpu * 1e3;
  state.counters["firstSaveCPUPerRawSeal"] = firstSaveCpu / rawSealCpu;
  state.counters["saves2to11CPUPerRawSeal"] = median(early) / rawSealCpu;
  state.counters["saveCPUPerRawSeal"] = median(cpu) / rawSealCpu;
  // Beside the seal with the kernel's writing and syncing of a file of the same size added.
  const double rawSealWriteSyncCpu = rawSealWriteSyncCpuSeconds(shardBytes, folder.parent_path());
  state.counters["rawSealWriteSyncCPU_ms"] = rawSealWriteSyncCpu * 1e3;
  state.counters["firstSaveCPUPerRawSealWriteSync"] = firstSaveCpu / rawSealWriteSyncCpu;
  state.counters["saveCPUPerRawSealWriteSync"] = median(cpu) / rawSealWriteSyncCpu;
  // What the disk alone costs for replacing a file of this size, and the save without it.
  const double floor = bench::syncedWriteSeconds(folder.parent_path(), {shardBytes});
  state.counters["syncedWriteOfShard_ms"] = floor * 1e3;
  state.counters["beyondDiskPerRawSeal"] = (perSave - floor) / rawSeal;
  state.counters["shardBytes"] = static_cast<double>(shardBytes);
  state.counters["rawSealOfShard_ms"] = rawSeal * 1e3;
  state.counters["peakRSS_MiB"] = bench::peakResidentMiB();
  if (store.isWriteFailing()) state.SkipWithError("write failed");
}
BENCHMARK(BM_PersistOneMessageInA10kChat)->Unit(benchmark::kMillisecond);

// The same save as the app makes it: the save waits for the store's delayed write, and the files
// are made here and handed to the store's writer (as a send does); then, apart, the time until
// they are on the disk.
void BM_SaveOneMessageInA10kChatWrittenBeside(benchmark::State& state) {
  static QTemporaryDir dir;
  const auto folder = storeOf(dir, 1, 10000);
  const auto key = benchKey();
  EncryptedStore store(folder, key, EncryptedStore::load(folder, key));
  store.setWriteDelay(std::chrono::seconds(1));
  ModelContext& context = store.container()->mainContext();
  auto contact = context.fetch<Contact>().front();
  // The first save after launch and its hand-over: what this thread spends on it.
  const auto firstStart = std::chrono::steady_clock::now();
  contact->setUnreadCount(1);
  context.save();
  store.writeInBackground();
  state.counters["firstHandOver_ms"] =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - firstStart).count() * 1e3;
  store.flush();
  std::uint32_t serial = 1000000;
  double saving = 0;
  double toDisk = 0;
  std::vector<double> handOvers;
  std::vector<double> storeShares;
  for (auto _ : state) {
    const MessageRecord record = bench::messageRecord(serial++);
    const auto start = std::chrono::steady_clock::now();
    saveNewMessage(record, contact, context);
    const auto saved = std::chrono::steady_clock::now();
    store.writeInBackground();
    const auto handedOver = std::chrono::steady_clock::now();
    saving += std::chrono::duration<double>(handedOver - start).count();
    handOvers.push_back(std::chrono::duration<double>(handedOver - start).count());
    storeShares.push_back(std::chrono::duration<double>(handedOver - saved).count());
    bool written = false;
    store.whenWritten([&written](bool) { written = true; });
    while (!written) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    toDisk += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const auto shardBytes = std::filesystem::file_size(
      folder /
      EncryptedStore::fileNames()[static_cast<std::size_t>(shardOf(contact->backingData().id))]);
  const double rawSeal = rawSealSeconds(shardBytes);
  const double iterations = static_cast<double>(state.iterations());
  state.counters["perRawSeal"] = saving / iterations / rawSeal;
  state.counters["untilOnDisk_ms"] = toDisk / iterations * 1e3;
  state.counters["handOverMedian_ms"] = median(handOvers) * 1e3;
  // Of that, the store's hand-over alone (the rest is the model's save and its notice).
  state.counters["writeInBackgroundMedian_ms"] = median(storeShares) * 1e3;
  state.counters["handOvers2to11Median_ms"] =
      median(std::vector<double>(
          handOvers.begin(),
          handOvers.begin() + std::min<std::ptrdiff_t>(10, std::ssize(handOvers)))) *
      1e3;
  state.counters["syncedWriteOfShard_ms"] =
      bench::syncedWriteSeconds(folder.parent_path(), {shardBytes}) * 1e3;
  state.counters["rawSealOfShard_ms"] = rawSeal * 1e3;
  state.counters["peakRSS_MiB"] = bench::peakResidentMiB();
  if (store.isWriteFailing()) state.SkipWithError("write failed");
}
BENCHMARK(BM_SaveOneMessageInA10kChatWrittenBeside)->Unit(benchmark::kMillisecond);

// The raw cipher over a plaintext the size of that shard: the floor of one save's cost.
void BM_RawChaChaPolyOf3MiB(benchmark::State& state) {
  const Bytes plaintext(3 * 1024 * 1024, 7);
  const auto key = benchKey();
  for (auto _ : state) benchmark::DoNotOptimize(platform::ChaChaPoly::seal(plaintext, key.bytes()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plaintext.size()));
}
BENCHMARK(BM_RawChaChaPolyOf3MiB)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (const int code = bench::runEachCaseInFreshProcess(argc, argv); code >= 0) return code;
  QCoreApplication app(argc, argv);  // the store's writer answers through the event loop
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
