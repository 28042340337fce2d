// End-to-end time and peak memory of one 25 MiB file between two messengers on the loopback test
// world (sealing, upload of the parts, the message, the automatic download, the join and the
// check), next to the time of the raw HTTPS transfer of the same bytes through the Blossom client
// alone, so the ratio shows what the messenger adds. Runs inside tests/world/enter only (after
// `node tests/world/ctl.mjs start-all`); outside, it skips with a message. Counters:
//   upload_s        send until the sender's message is "sent" (sealing and every part uploaded)
//   end_to_end_s    send until the receiver's message is "available" (the iteration time)
//   raw_s           the plain bytes' parts uploaded to and downloaded from files1, one by one
//   ratio           end_to_end_s / raw_s
//   peak_rss_MiB    the process peak during this run's transfers (both messengers share the
//                   process)
//   base_rss_MiB    the resident size before the first transfer of this run
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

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

// Takes the plain bytes and the server; uploads their parts and downloads them back, one part
// after the other, through a direct session. Returns the seconds taken, or a negative number when
// a transfer failed or returned other bytes.
double rawTransferSeconds(const Bytes& bytes, const std::string& server) {
  Blossom blossom(makeURLSession(ProxySetting::direct(), "", std::chrono::seconds(60)));
  const SchnorrKey key = SchnorrKey::fromSeed(randomBytes(32));
  const auto parts = FilePart::parts(bytes);
  const auto started = std::chrono::steady_clock::now();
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
    offset = 0;
    for (std::size_t index = 0; index < parts.size(); ++index) {
      const Bytes got = testing::runTask(
          blossom.download(urls[index], parts[index].sha256, parts[index].size, {}));
      if (!std::equal(got.begin(), got.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset)))
        return -1;
      offset += got.size();
    }
  } catch (const std::exception&) {
    return -1;
  }
  const Seconds taken = std::chrono::steady_clock::now() - started;
  for (const FilePart& part : parts) {
    (void)testing::runTask(blossom.deleteBlob(part.sha256, server, key));
  }
  return taken.count();
}

void BM_FileTransferEndToEnd(benchmark::State& state) {
  if (!World::inside()) {
    // Kept alive: this version of the library takes a C string.
    static const std::string message = World::notInsideMessage().toStdString();
    state.SkipWithError(message.c_str());
    return;
  }
  const World& world = World::instance();
  const std::string relay1 = world.relay("relay1").url.toStdString();
  const std::string relay2 = world.relay("relay2").url.toStdString();
  const std::string files1 = world.fileServer("files1").url.toStdString();

  Side sender({relay1, relay2}, {files1});
  Side receiver({relay1, relay2}, {files1});
  sender.messenger->start();
  receiver.messenger->start();
  const auto invited = sender.messenger->createInvitation("Receiver", 3600);
  const auto link = invited->invitationLink();
  if (!link) {
    state.SkipWithError("no invitation link");
    return;
  }
  const auto accepted = receiver.messenger->acceptInvitation(*link, "Sender");
  if (!runUntil(
          [&] {
            return invited->state() == Contact::State::connected &&
                   accepted->state() == Contact::State::connected;
          },
          kConnectWaitMs)) {
    state.SkipWithError("the contacts did not connect");
    return;
  }

  resetPeakRSS();
  const double baseRSS = peakRSSMiB();
  double endToEndTotal = 0;
  double uploadTotal = 0;
  double rawTotal = 0;
  double peakRSS = 0;
  int round = 0;
  for (auto _ : state) {
    const Bytes bytes = fillerBytes(kFileBytes, static_cast<std::uint64_t>(round));
    const std::string name = "bench-" + std::to_string(round++) + ".bin";

    const auto started = std::chrono::steady_clock::now();
    sender.messenger->sendFileData(bytes, name, "public.data", invited);
    const auto sent = sender.messageOf(name, true);
    std::shared_ptr<ChatMessage> received;
    double uploadSeconds = -1;
    const bool arrived = runUntil(
        [&] {
          if (uploadSeconds < 0 && sent && sent->fileState() == FileState::sent) {
            uploadSeconds = Seconds(std::chrono::steady_clock::now() - started).count();
          }
          if (!received) received = receiver.messageOf(name, false);
          return received && (received->fileState() == FileState::available ||
                              received->fileState() == FileState::failed);
        },
        kTransferWaitMs);
    const Seconds taken = std::chrono::steady_clock::now() - started;
    if (!arrived || received->fileState() != FileState::available) {
      state.SkipWithError(arrived ? "the download failed" : "the file did not arrive in time");
      break;
    }
    state.SetIterationTime(taken.count());
    endToEndTotal += taken.count();
    uploadTotal += uploadSeconds;
    peakRSS = std::max(peakRSS, peakRSSMiB());

    const double raw = rawTransferSeconds(bytes, files1);
    if (raw < 0) {
      state.SkipWithError("the raw transfer failed");
      break;
    }
    rawTotal += raw;
    if (sent) FileTransfer::deleteLocalCopies(sent->id());
    FileTransfer::deleteLocalCopies(received->id());
  }
  if (round == 0) return;
  const double rounds = static_cast<double>(round);
  state.counters["end_to_end_s"] = endToEndTotal / rounds;
  state.counters["upload_s"] = uploadTotal / rounds;
  state.counters["raw_s"] = rawTotal / rounds;
  state.counters["ratio"] = rawTotal > 0 ? endToEndTotal / rawTotal : 0;
  state.counters["peak_rss_MiB"] = peakRSS;
  state.counters["base_rss_MiB"] = baseRSS;
  state.SetLabel("25 MiB over files1; raw = Blossom parts up and down, no sealing");
}
BENCHMARK(BM_FileTransferEndToEnd)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace
}  // namespace ruvo

// The process runs as a test host with a runtime and data folder of its own, so the sealed blobs
// and downloaded parts never reach the user's files folder.
int main(int argc, char** argv) {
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
