// End-to-end time and peak memory of one 25 MiB file between two messengers on the loopback test
// world (sealing, upload of the parts, the message, the automatic download, the join and the
// check), next to the time of the raw HTTPS transfer of the same bytes through the Blossom client
// alone, so the ratio shows what the messenger adds. Runs inside tests/world/enter only (after
// `node tests/world/ctl.mjs start-all`); outside, it skips with a message.
//
// Every case runs in a process of its own. BM_FileTransferEndToEnd sends several files in one
// process, each followed by the raw transfer of its bytes (in-process: warm allocator and pages);
// BM_FileTransferFirst and BM_RawTransferFirst each time the first transfer of a fresh process,
// once per run number, and the program ends with the medians of those fresh runs. Counters:
//   upload_s        send until the sender's message is "sent" (sealing and every part uploaded)
//   received_s      send until the receiver has the file's message (its download starts)
//   end_to_end_s    send until the receiver's message is "available" (the iteration time)
//   raw_s           the plain bytes' parts uploaded to and downloaded from files1, one by one
//   raw_up_s        the upload half of raw_s
//   ratio           end_to_end_s / raw_s (medians over the rounds)
//   peak_rss_MiB    the process peak during the transfers (both messengers share the process)
//   base_rss_MiB    the resident size before the file's bytes were made
// The file's bytes are handed to the messenger as the composer hands a picked file over (moved),
// so the plain bytes held during a send are the app's one copy.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "BenchProcess.hpp"
#include "crypto/Random.hpp"
#include "files/Blossom.hpp"
#include "files/FileTransfer.hpp"
#include "files/RunTask.hpp"
#include "messenger/Messenger.hpp"
#include "messenger/SettingsTestSupport.hpp"
#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"
#include "model/StorageKey.hpp"
#include "platform/crypto/PlatformCrypto.hpp"
#include "protocol/FilePart.hpp"
#include "relay/URLSession.hpp"
#include "world/World.hpp"

namespace ruvo {
namespace {

using Seconds = std::chrono::duration<double>;

constexpr std::size_t kFileBytes = 25 * 1024 * 1024;
constexpr int kConnectWaitMs = 60'000;
constexpr int kTransferWaitMs = 600'000;

// The process's peak resident size since the last resetPeakRSS (VmHWM), in MiB; 0 when unknown.
double peakRSSMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;  // in kB
  }
  return 0;
}

// Starts a new peak at the present resident size, so that a run does not report the peak of an
// earlier run in the same process (another repetition) as its own base.
void resetPeakRSS() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Cheap filler bytes: the messenger seals them under a fresh key anyway.
Bytes fillerBytes(std::size_t count, std::uint64_t seed) {
  std::mt19937_64 generator(seed);
  Bytes bytes(count);
  for (std::size_t at = 0; at < count; at += 8) {
    const std::uint64_t word = generator();
    for (std::size_t k = 0; k < 8 && at + k < count; ++k) {
      bytes[at + k] = static_cast<std::uint8_t>(word >> (8 * k));
    }
  }
  return bytes;
}

// Takes a predicate and a time limit; runs the event loop until the predicate holds, checking it
// every few milliseconds; returns whether it held in time. QTest::qWaitFor sleeps between its
// rounds of events, which stalls the network thread's requests for upload data and would be
// measured as the messenger's time.
bool runUntil(const std::function<bool()>& predicate, int timeoutMs) {
  if (predicate()) return true;
  QEventLoop loop;
  bool held = false;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (predicate()) {
      held = true;
      loop.quit();
    }
  });
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, &loop, [&] { loop.quit(); });
  poll.start();
  limit.start(timeoutMs);
  loop.exec();
  return held;
}

// One side of the chat: its own settings file, container and messenger on the real clock and the
// world's network, on the direct route.
struct Side {
  Side(std::vector<std::string> relays, std::vector<std::string> fileServers) {
    settings.setRelays(std::move(relays));
    settings.setFileServers(std::move(fileServers));
    settings.setDelayAutomaticReplies(false);
    settings.setHasChosenPrivacy(true);
    // The world has no public resolver: names resolve through its hosts file.
    settings.setDnsMode(AppSettings::DNSMode::off);
    // Above the largest file, so the receiver fetches it by itself.
    settings.setAutoDownloadMB(26);
    Messenger::Environment environment;
    messenger = std::make_unique<Messenger>(container, settings, nullptr, std::move(environment));
  }
  ~Side() {
    if (messenger) messenger->stop();
  }

  // Takes a file name and the direction; returns the first message of that file, or nullptr.
  std::shared_ptr<ChatMessage> messageOf(const std::string& name, bool outgoing) const {
    FetchDescriptor<ChatMessage> descriptor;
    descriptor.predicate = [&](const ChatMessage& message) {
      if (message.outgoing() != outgoing || !message.hasFile()) return false;
      const auto file = message.file();
      return file && file->name == name;
    };
    const auto found = container->mainContext().fetch(descriptor);
    return found.empty() ? nullptr : found.front();
  }

  test::ScratchDefaults scratch;
  AppSettings settings{scratch.defaults};
  std::shared_ptr<ModelContainer> container{makeContainer()};
  std::unique_ptr<Messenger> messenger;
};

struct RawSeconds {
  double total = -1;  // negative when a transfer failed or returned other bytes
  double upload = -1;
};

// Takes the plain bytes and the server; uploads their parts and downloads them back, one part
// after the other, through a direct session. Returns the seconds taken.
RawSeconds rawTransferSeconds(const Bytes& bytes, const std::string& server) {
  Blossom blossom(makeURLSession(ProxySetting::direct(), "", std::chrono::seconds(60)));
  const SchnorrKey key = SchnorrKey::fromSeed(randomBytes(32));
  const auto parts = FilePart::parts(bytes);
  const auto started = std::chrono::steady_clock::now();
  RawSeconds seconds;
  try {
    std::vector<std::string> urls;
    std::size_t offset = 0;
    for (const FilePart& part : parts) {
      const auto size = static_cast<std::size_t>(part.size);
      Bytes slice(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                  bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
      offset += size;
      urls.push_back(
          testing::runTask(blossom.upload(std::move(slice), part.sha256, server, key, {})));
    }
    seconds.upload = Seconds(std::chrono::steady_clock::now() - started).count();
    offset = 0;
    for (std::size_t index = 0; index < parts.size(); ++index) {
      const Bytes got = testing::runTask(
          blossom.download(urls[index], parts[index].sha256, parts[index].size, {}));
      if (!std::equal(got.begin(), got.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset)))
        return {};
      offset += got.size();
    }
  } catch (const std::exception&) {
    return {};
  }
  seconds.total = Seconds(std::chrono::steady_clock::now() - started).count();
  for (const FilePart& part : parts) {
    (void)testing::runTask(blossom.deleteBlob(part.sha256, server, key));
  }
  return seconds;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Where the fresh runs leave their figures for the program's summary, one "name value" a line.
constexpr const char* resultsVariable = "RUVO_FILE_BENCH_RESULTS";

void recordFreshFigure(const std::string& name, double value) {
  const char* path = std::getenv(resultsVariable);
  if (path == nullptr) return;
  std::ofstream(path, std::ios::app) << name << ' ' << value << '\n';
}

// Takes the program's arguments' results file; prints the medians of the fresh runs' figures.
void printFreshMedians(const std::string& path) {
  std::map<std::string, std::vector<double>> figures;
  std::ifstream in(path);
  std::string name;
  double value = 0;
  while (in >> name >> value) figures[name].push_back(value);
  if (figures.empty()) return;
  std::printf("\nFresh processes, medians over %zu runs:\n", figures.begin()->second.size());
  for (const auto& [figure, values] : figures) {
    std::printf("  %-22s %8.3f\n", figure.c_str(), median(values));
  }
  const double messenger = median(figures["first_end_to_end_s"]);
  const double raw = median(figures["first_raw_s"]);
  if (raw > 0) std::printf("  %-22s %8.3f\n", "ratio of the medians", messenger / raw);
}

// Two connected messengers on the world's relays and files1.
struct Chat {
  Chat(const std::string& relay1, const std::string& relay2, const std::string& files1)
      : sender({relay1, relay2}, {files1}), receiver({relay1, relay2}, {files1}) {}

  // Takes nothing; connects the two; returns false when they did not connect in time.
  bool connect() {
    sender.messenger->start();
    receiver.messenger->start();
    invited = sender.messenger->createInvitation("Receiver", 3600);
    const auto link = invited->invitationLink();
    if (!link) return false;
    const auto accepted = receiver.messenger->acceptInvitation(*link, "Sender");
    return runUntil(
        [&] {
          return invited->state() == Contact::State::connected &&
                 accepted->state() == Contact::State::connected;
        },
        kConnectWaitMs);
  }

  struct Round {
    double endToEnd = -1;  // negative when the file did not arrive whole
    double upload = -1;
    double received = -1;
    const char* failure = nullptr;
  };

  // Takes the file's bytes and name; sends them and waits for the receiver's copy.
  Round send(Bytes bytes, const std::string& name) {
    Round round;
    const auto started = std::chrono::steady_clock::now();
    const auto since = [&started] {
      return Seconds(std::chrono::steady_clock::now() - started).count();
    };
    sender.messenger->sendFileData(std::move(bytes), name, "public.data", invited);
    const auto sent = sender.messageOf(name, true);
    std::shared_ptr<ChatMessage> received;
    const bool arrived = runUntil(
        [&] {
          if (round.upload < 0 && sent && sent->fileState() == FileState::sent) {
            round.upload = since();
          }
          if (!received) {
            received = receiver.messageOf(name, false);
            if (received) round.received = since();
          }
          return received && (received->fileState() == FileState::available ||
                              received->fileState() == FileState::failed);
        },
        kTransferWaitMs);
    const double taken = since();
    if (!arrived || received->fileState() != FileState::available) {
      round.failure = arrived ? "the download failed" : "the file did not arrive in time";
      return round;
    }
    round.endToEnd = taken;
    if (sent) FileTransfer::deleteLocalCopies(sent->id());
    FileTransfer::deleteLocalCopies(received->id());
    return round;
  }

  Side sender;
  Side receiver;
  std::shared_ptr<Contact> invited;
};

// Takes the benchmark's state; returns the world's three addresses, or nothing (and skips) outside
// the world.
std::optional<std::array<std::string, 3>> worldServers(benchmark::State& state) {
  if (!World::inside()) {
    // Kept alive: this version of the library takes a C string.
    static const std::string message = World::notInsideMessage().toStdString();
    state.SkipWithError(message.c_str());
    return std::nullopt;
  }
  const World& world = World::instance();
  return std::array<std::string, 3>{world.relay("relay1").url.toStdString(),
                                    world.relay("relay2").url.toStdString(),
                                    world.fileServer("files1").url.toStdString()};
}

// Takes a case's state and the world's servers; returns the two contacts connected over them, or
// nullptr once the case is skipped.
std::unique_ptr<Chat> connectedChat(benchmark::State& state,
                                    const std::array<std::string, 3>& servers) {
  auto chat = std::make_unique<Chat>(servers[0], servers[1], servers[2]);
  if (chat->connect()) return chat;
  state.SkipWithError("the contacts did not connect");
  return nullptr;
}

void BM_FileTransferEndToEnd(benchmark::State& state) {
  const auto servers = worldServers(state);
  if (!servers) return;
  const std::unique_ptr<Chat> chat = connectedChat(state, *servers);
  if (!chat) return;

  resetPeakRSS();
  const double baseRSS = peakRSSMiB();
  std::vector<double> endToEnd, upload, received, raw, rawUp, ratio;
  double peakRSS = 0;
  int round = 0;
  for (auto _ : state) {
    const auto seed = static_cast<std::uint64_t>(round);
    const std::string name = "bench-" + std::to_string(round++) + ".bin";
    const Chat::Round sent = chat->send(fillerBytes(kFileBytes, seed), name);
    if (sent.failure) {
      state.SkipWithError(sent.failure);
      break;
    }
    state.SetIterationTime(sent.endToEnd);
    peakRSS = std::max(peakRSS, peakRSSMiB());

    const RawSeconds rawRound = rawTransferSeconds(fillerBytes(kFileBytes, seed), (*servers)[2]);
    if (rawRound.total < 0) {
      state.SkipWithError("the raw transfer failed");
      break;
    }
    endToEnd.push_back(sent.endToEnd);
    upload.push_back(sent.upload);
    received.push_back(sent.received);
    raw.push_back(rawRound.total);
    rawUp.push_back(rawRound.upload);
    ratio.push_back(sent.endToEnd / rawRound.total);
  }
  if (endToEnd.empty()) return;
  state.counters["end_to_end_s"] = median(endToEnd);
  state.counters["upload_s"] = median(upload);
  state.counters["received_s"] = median(received);
  state.counters["raw_s"] = median(raw);
  state.counters["raw_up_s"] = median(rawUp);
  state.counters["ratio"] = median(ratio);
  state.counters["peak_rss_MiB"] = peakRSS;
  state.counters["base_rss_MiB"] = baseRSS;
  state.SetLabel("25 MiB over files1, in-process medians; raw = Blossom parts up and down");
}
BENCHMARK(BM_FileTransferEndToEnd)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(5);

// The first file a fresh process sends (its allocator and pages cold), once per run number.
void BM_FileTransferFirst(benchmark::State& state) {
  const auto servers = worldServers(state);
  if (!servers) return;
  const std::unique_ptr<Chat> chat = connectedChat(state, *servers);
  if (!chat) return;
  resetPeakRSS();
  const double baseRSS = peakRSSMiB();
  for (auto _ : state) {
    const Chat::Round sent = chat->send(fillerBytes(kFileBytes, 0), "first.bin");
    if (sent.failure) {
      state.SkipWithError(sent.failure);
      return;
    }
    state.SetIterationTime(sent.endToEnd);
    const double peak = peakRSSMiB();
    state.counters["end_to_end_s"] = sent.endToEnd;
    state.counters["upload_s"] = sent.upload;
    state.counters["received_s"] = sent.received;
    state.counters["peak_rss_MiB"] = peak;
    state.counters["base_rss_MiB"] = baseRSS;
    recordFreshFigure("first_end_to_end_s", sent.endToEnd);
    recordFreshFigure("first_upload_s", sent.upload);
    recordFreshFigure("first_received_s", sent.received);
    recordFreshFigure("first_peak_over_base_MiB", peak - baseRSS);
  }
}
BENCHMARK(BM_FileTransferFirst)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->ArgName("run")
    ->DenseRange(1, 5);

// The yardstick of the first transfer: the raw transfer as the first of a fresh process.
void BM_RawTransferFirst(benchmark::State& state) {
  const auto servers = worldServers(state);
  if (!servers) return;
  for (auto _ : state) {
    const RawSeconds raw = rawTransferSeconds(fillerBytes(kFileBytes, 0), (*servers)[2]);
    if (raw.total < 0) {
      state.SkipWithError("the raw transfer failed");
      return;
    }
    state.SetIterationTime(raw.total);
    state.counters["raw_s"] = raw.total;
    state.counters["raw_up_s"] = raw.upload;
    recordFreshFigure("first_raw_s", raw.total);
    recordFreshFigure("first_raw_up_s", raw.upload);
  }
}
BENCHMARK(BM_RawTransferFirst)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->ArgName("run")
    ->DenseRange(1, 5);

}  // namespace
}  // namespace ruvo

// The process runs as a test host with a runtime and data folder of its own, so the sealed blobs
// and downloaded parts never reach the user's files folder. The program itself only starts one
// process per case and sums up the fresh runs.
int main(int argc, char** argv) {
  char results[] = "/tmp/ruvo-file-bench-results.XXXXXX";
  const bool parent = std::getenv("RUVO_BENCH_ONE_CASE") == nullptr;
  if (parent) {
    const int fd = ::mkstemp(results);
    if (fd < 0) return 1;
    ::close(fd);
    ::setenv(ruvo::resultsVariable, results, 1);
  }
  if (const int code = ruvo::bench::runEachCaseInFreshProcess(argc, argv); code >= 0) {
    ruvo::printFreshMedians(results);
    ::unlink(results);
    return code;
  }
  if (parent) ::unlink(results);

  char runtime[] = "/tmp/ruvo-file-bench.XXXXXX";
  if (::mkdtemp(runtime) == nullptr) return 1;
  ::setenv("XDG_RUNTIME_DIR", runtime, 1);
  ::setenv("XDG_DATA_HOME", (std::string(runtime) + "/data").c_str(), 1);
  ::setenv("XCTestConfigurationFilePath", "ruvo-file-bench", 1);
  {
    QCoreApplication app(argc, argv);
    const ruvo::platform::SymmetricKey key = ruvo::platform::SymmetricKey::random(32);
    ruvo::StorageKey::install([key] { return key; });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ruvo::StorageKey::install({});
  }
  std::error_code ignored;
  std::filesystem::remove_all(runtime, ignored);
  return 0;
}
