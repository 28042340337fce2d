// The start of ruvo-headless on a data folder of 100,000 messages in 200 chats: from starting the
// process to its answer to a first "state" command, and the process's peak memory, beside the
// same start on an empty data folder, both in fresh processes taken in turns (medians); and a
// second "state" answer in the same process, the store loaded and the process warm. In this
// process: the store's load, beside reading and decoding its files alone. The program runs in a
// keyring session of its own (with-keyring.sh), which it starts itself, so the driver finds its
// storage key there.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "model/SealedBox.hpp"
#include "model/StorageKey.hpp"
#include "store/EncryptedStore.hpp"
#include "store/VaultCore.hpp"
#include "store/VaultServices.hpp"

extern char** environ;

namespace {

using namespace ruvo;
namespace fs = std::filesystem;

constexpr const char* inKeyringMarker = "RUVO_BENCH_IN_KEYRING";

struct Start {
  double seconds = 0;
  // From the first answer line to the second, when two were asked for.
  double secondAnswerSeconds = 0;
  double peakMiB = 0;
};

// Takes a process id; returns its peak resident memory in MiB (VmHWM), 0 when unknown.
double peakOf(pid_t pid) {
  FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (status == nullptr) return 0;
  char line[256];
  double peak = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    unsigned long kib = 0;
    if (std::sscanf(line, "VmHWM: %lu kB", &kib) == 1) peak = static_cast<double>(kib) / 1024.0;
  }
  std::fclose(status);
  return peak;
}

// Takes a data folder and the commands to send at once; starts the driver on it, sends them and
// waits for the first answer line (and the second when `answers` is 2); returns the time from the
// start to the first, from the first to the second, and the peak memory then. The driver is told
// to quit and waited for before returning.
Start runDriver(const fs::path& data, const std::string& commands, int answers = 1) {
  int input[2];
  int output[2];
  if (::pipe(input) != 0 || ::pipe(output) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_addclose(&actions, input[1]);
  ::posix_spawn_file_actions_addclose(&actions, output[0]);
  // Another build of the driver can be measured against this one: RUVO_HEADLESS names it.
  const char* chosen = std::getenv("RUVO_HEADLESS");
  std::string program = chosen != nullptr ? chosen : RUVO_HEADLESS_PROGRAM;
  std::string dataOption = "--data";
  std::string dataPath = data.string();
  char* argv[] = {program.data(), dataOption.data(), dataPath.data(), nullptr};
  const auto started = std::chrono::steady_clock::now();
  pid_t child = 0;
  if (::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ) != 0) std::abort();
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);
  if (::write(input[1], commands.data(), commands.size()) !=
      static_cast<ssize_t>(commands.size())) {
    std::abort();
  }
  Start result;
  char buffer[65536];
  int lines = 0;
  while (lines < answers) {
    const ssize_t got = ::read(output[0], buffer, sizeof buffer);
    if (got <= 0) break;
    const std::string_view part(buffer, static_cast<std::size_t>(got));
    const auto newLines = std::count(part.begin(), part.end(), '\n');
    if (newLines == 0) continue;
    const double now =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (lines == 0) result.seconds = now;
    lines += static_cast<int>(newLines);
    if (lines >= 2) result.secondAnswerSeconds = now - result.seconds;
  }
  result.peakMiB = peakOf(child);
  const std::string quit = "{\"cmd\":\"quit\"}\n";
  if (::write(input[1], quit.data(), quit.size()) < 0) std::abort();
  ::close(input[1]);
  while (::read(output[0], buffer, sizeof buffer) > 0) {
  }
  ::close(output[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return result;
}

// Takes a data folder the driver has made; returns its store folder.
fs::path storeFolderIn(const fs::path& data) {
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    if (entry.path().filename() == "state.box") return entry.path().parent_path();
  }
  std::fprintf(stderr, "the driver made no store in %s\n", data.c_str());
  std::exit(1);
}

// Replaces the store the driver made in `data` by one of `chats` chats of `perChat` short texts,
// sealed under the keyring's storage key as the app seals them.
void fillStore(const fs::path& data, std::size_t chats, std::size_t perChat) {
  const fs::path folder = storeFolderIn(data);
  const platform::SymmetricKey storageKey = VaultCore::shared().storageKey();
  StorageKey::install([storageKey] { return storageKey; });
  std::vector<ContactRecord> contacts;
  std::uint32_t serial = 0;
  const Date start = dateFromSecondsSince1970(1.7e9);
  for (std::size_t c = 0; c < chats; ++c) {
    ContactRecord contact;
    contact.id = QUuid::createUuid();
    contact.sealedName = SealedBox::sealText("Contact " + std::to_string(c));
    contact.createdAt = contact.lastActivity = start;
    contact.stateRaw = "connected";
    contact.myRelays = contact.theirRelays = {"wss://relay1.example", "wss://relay2.example"};
    for (std::size_t m = 0; m < perChat; ++m, ++serial) {
      MessageRecord message;
      message.id = QUuid::createUuid();
      message.sealedBody = SealedBox::sealText("message number " + std::to_string(serial));
      message.outgoing = serial % 2 == 0;
      message.date = dateFromSecondsSince1970(1.7e9 + serial * 1.25);
      message.statusRaw = "read";
      contact.messages.push_back(std::move(message));
    }
    sortByIdText(contact.messages);
    contacts.push_back(std::move(contact));
  }
  fs::remove_all(folder);
  EncryptedStore::writeAll(contacts, {}, StatePayload{}, folder, deriveStoreKey(storageKey));
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n == 0 ? 0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The two data folders, made once: "empty" as the driver makes it, "full" with the store.
const fs::path& dataRoot() {
  static QTemporaryDir dir;
  static const fs::path root = [] {
    const fs::path made = dir.path().toStdString();
    const std::string stateCommand = "{\"cmd\":\"state\"}\n";
    // Both folders are made by the driver itself first (and the storage key with them).
    runDriver(made / "empty", stateCommand);
    runDriver(made / "full", stateCommand);
    fillStore(made / "full", 200, 500);
    return made;
  }();
  return root;
}

// One round is a fresh driver on the empty folder, then one on the full folder; the figures are
// the medians of the rounds.
void BM_HeadlessStartToFirstState100kMessages(benchmark::State& state) {
  const fs::path& root = dataRoot();
  const std::string stateCommand = "{\"cmd\":\"state\"}\n";
  std::vector<double> full;
  std::vector<double> empty;
  std::vector<double> second;
  std::vector<double> peak;
  std::vector<double> emptyPeak;
  for (auto _ : state) {
    const Start bare = runDriver(root / "empty", stateCommand);
    const Start loaded = runDriver(root / "full", stateCommand + stateCommand, 2);
    state.SetIterationTime(loaded.seconds);
    full.push_back(loaded.seconds);
    empty.push_back(bare.seconds);
    second.push_back(loaded.secondAnswerSeconds);
    peak.push_back(loaded.peakMiB);
    emptyPeak.push_back(bare.peakMiB);
  }
  state.counters["firstState_s"] = median(full);
  state.counters["firstStateMin_s"] = *std::min_element(full.begin(), full.end());
  state.counters["peakRSS_MiB"] = median(peak);
  state.counters["emptyFolder_s"] = median(empty);
  state.counters["emptyFolderPeakRSS_MiB"] = median(emptyPeak);
  // What the store adds to the start (the goal is measured from the empty folder's start, which
  // is mostly the keyring's and the process's own).
  state.counters["beyondEmptyFolder_s"] = median(full) - median(empty);
  // A state answer in the warm process, the store loaded: the answer's own cost.
  state.counters["secondState_s"] = median(second);
}
BENCHMARK(BM_HeadlessStartToFirstState100kMessages)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The same store loaded in this process, round after round (each load's container gone before
// the next), beside its 17 files read, opened and decoded alone (`readAll_s`): what the load adds
// is making the models, their indexes and the write caches.
void BM_StoreLoadInProcess100kMessages(benchmark::State& state) {
  const fs::path folder = storeFolderIn(dataRoot() / "full");
  const platform::SymmetricKey storeKey = deriveStoreKey(VaultCore::shared().storageKey());
  std::vector<double> loads;
  std::vector<double> reads;
  for (auto _ : state) {
    auto started = std::chrono::steady_clock::now();
    {
      const EncryptedStore::Contents contents = EncryptedStore::readAll(folder, storeKey);
      benchmark::DoNotOptimize(contents.contacts.data());
    }
    reads.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    ::malloc_trim(0);
    started = std::chrono::steady_clock::now();
    {
      const EncryptedStore::Loaded loaded = EncryptedStore::load(folder, storeKey);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      loads.push_back(seconds);
      state.SetIterationTime(seconds);
    }
    ::malloc_trim(0);
  }
  state.counters["load_s"] = median(loads);
  state.counters["readAll_s"] = median(reads);
  state.counters["loadOverReadAll"] = median(loads) / median(reads);
}
BENCHMARK(BM_StoreLoadInProcess100kMessages)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv(inKeyringMarker) == nullptr) {
    // Again, inside a keyring session of its own.
    ::setenv(inKeyringMarker, "1", 1);
    QTemporaryDir home;
    std::vector<std::string> arguments = {"/bin/sh", RUVO_WITH_KEYRING, home.path().toStdString(),
                                          "/proc/self/exe"};
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return 1;
    arguments[3] = std::string(path, static_cast<std::size_t>(length));
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawn(&child, "/bin/sh", nullptr, nullptr, pointers.data(), environ) != 0) return 1;
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  }
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Ruvo"));
  QCoreApplication::setOrganizationName(QStringLiteral("Ruvo"));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
