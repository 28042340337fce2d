/*
 * Drives the embedded Tor client from the main thread through a table of C functions and publishes
 * its progress as signals. A start compares the wanted bridges with the configuration last applied
 * in this process, hands them over when they differ or the last try failed, then launches Tor and
 * polls it. Each launch gets a fresh cancel handle, and replacing that handle ends the earlier
 * poller. A stop clears the state at once, waits for the children on a worker thread, then runs
 * any start recorded meanwhile. Slots may run inside the setters, so the poll loop checks
 * afterwards that the service still exists.
 */
#include "tor/service/TorService.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoroFuture>
#include <QStandardPaths>
#include <QString>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

#include "crypto/Hex.hpp"
#include "crypto/Random.hpp"
#include "platform/PrivateFolder.hpp"
#include "selftest/TestRunLog.hpp"

namespace ruvo {

namespace {

using namespace std::chrono_literals;

constexpr auto kPollInterval = 500ms;
constexpr auto kBlockedAfter = 60s;
// Counts hexadecimal characters, for the transport key and the proxy password alike: 24 random
// bytes at two characters each.
constexpr std::size_t kKeyLength = 48;
constexpr std::int32_t kErrorBufferSize = 512;

std::filesystem::path platformFolder(QStandardPaths::StandardLocation location) {
  return std::filesystem::path(QStandardPaths::writableLocation(location).toStdString());
}

void createFolder(const std::filesystem::path& folder) {
  std::error_code ignored;
  platform::makePrivateFolder(folder, ignored);
}

bool isKey(const std::string& text) {
  // The lambda takes unsigned char because std::isxdigit is undefined for the negative values a
  // plain char can hold. Upper and lower case both pass.
  return text.size() == kKeyLength && std::all_of(text.begin(), text.end(), [](unsigned char c) {
           return std::isxdigit(c) != 0;
         });
}

std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Anything longer than a key is not a key: read one byte past it at most.
  std::string text(kKeyLength + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than 49 bytes sets eof and fail but not bad, so a 48-byte key gets through,
  // while a key with a trailing newline comes back as 49 bytes and isKey turns it down.
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return std::nullopt;
  return text;
}

// Writes `text` to `path` through a private temporary file and a rename, so a reader sees the
// old file or the whole new one; the file is readable by its owner only. Returns false on failure.
bool writeSecretFileAtomically(const std::filesystem::path& path, const std::string& text) {
  std::string temporary = path.string() + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());  // created 0600
  if (fd < 0) return false;
  // A short write counts as a failure. The sync comes before the rename so that a crash can't
  // leave the final name on a file whose data never reached the disk.
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                 ::fsync(fd) == 0;
  // The close stands first in the expression so that the descriptor is released even when the
  // write failed.
  written = ::close(fd) == 0 && written;
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  // Syncing the folder makes the rename itself durable. This is best effort: the new file is
  // already in place, so a failure here still returns true.
  const int folder = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return true;
}

}  // namespace

std::string TorService::State::description() const {
  return std::visit(
      [](const auto& payload) -> std::string {
        using T = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<T, Off>) return "off";
        if constexpr (std::is_same_v<T, Starting>) {
          return "starting(" + std::to_string(payload.percent) + ")";
        }
        if constexpr (std::is_same_v<T, Ready>)
          return "ready(" + std::to_string(payload.port) + ")";
        if constexpr (std::is_same_v<T, Failed>) return "failed(" + payload.text + ")";
      },
      value);
}

std::shared_ptr<TorService::ProcessValues> TorService::ProcessValues::shared() {
  static const auto values = std::make_shared<ProcessValues>();
  return values;
}

TorService::TorService(Environment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)) {
  if (env_.applicationSupport.empty()) {
    env_.applicationSupport = platformFolder(QStandardPaths::AppDataLocation);
  }
  if (env_.caches.empty()) env_.caches = platformFolder(QStandardPaths::CacheLocation);
  if (!env_.process) env_.process = ProcessValues::shared();
  if (!env_.clock) env_.clock = &platform::Clock::system();
  if (!env_.watchNetwork) {
    env_.watchNetwork = [](platform::NetworkWatch::Handler handler) -> std::shared_ptr<void> {
      // The shared_ptr<void> keeps the deleter of NetworkWatch, so dropping the last reference
      // destroys the watch.
      return std::make_shared<platform::NetworkWatch>(std::move(handler));
    };
  }
}

TorService::~TorService() {
  // The poller holds the service weakly and would end at its next pass anyway; ending it now
  // also frees its frame when the clock goes away with the service.
  if (poller_) poller_->cancel();
  pathMonitor_.reset();
}

std::filesystem::path TorService::torFolder() const { return env_.applicationSupport / "Tor"; }

std::string TorService::proxyPassword() {
  auto& password = env_.process->proxyPassword;
  if (!password) password = hexString(randomBytes(kKeyLength / 2));
  return *password;
}

std::string TorService::transportKey() {
  // Memory comes first, then the file, then a new key. Once set, the value stays for the whole
  // process, whatever happens to the file.
  auto& key = env_.process->transportKey;
  if (key) return *key;
  const auto file = torFolder() / "transport-key";
  if (auto text = readSmallFile(file); text && isKey(*text)) {
    key = *text;
    return *key;
  }
  key = hexString(randomBytes(kKeyLength / 2));
  createFolder(torFolder());
  // A key that can't be written still serves this process.
  writeSecretFileAtomically(file, *key);
  return *key;
}

std::optional<std::string> TorService::readLastError(
    const std::function<std::int32_t(char*, std::int32_t)>& lastError) {
  std::vector<char> buffer(kErrorBufferSize, '\0');
  const std::int32_t copied = lastError(buffer.data(), kErrorBufferSize);
  if (copied < 1) return std::nullopt;
  // The reported length is capped at the buffer size: a function that answers 600 for a 512-byte
  // buffer must not cause a read past its end.
  const auto size = std::min(copied, kErrorBufferSize);
  // Qt's decoder puts U+FFFD in place of each invalid sequence.
  return QString::fromUtf8(buffer.data(), size).toStdString();
}

void TorService::start(std::optional<BridgeConfiguration> configuration) {
  const auto& applied = env_.process->applied;
  // A copy is taken before anything is applied, since applyBridges overwrites the value that
  // `applied` refers to.
  BridgeConfiguration requested = configuration ? std::move(*configuration)
                                  : applied     ? *applied
                                                : BridgeConfiguration{};
  if (stopping_ > 0) {
    // The C functions must not run beside the stop's.
    startAfterStop_ = std::move(requested);
    return;
  }
  // Nothing applied yet is not the same as an empty configuration, so the first start without
  // bridges still hands Tor an empty list.
  const bool same = applied && *applied == requested;
  if (state_.isStarting() || state_.isReady()) {
    if (same) return;
    if (!applyBridges(requested.transport, requested.lines)) return failedStart();
  } else if (state_.isFailed() || !same) {
    // After a failure even an unchanged configuration is applied again. Only a service that is off
    // and finds its configuration already applied, perhaps by another service of the process, goes
    // straight to the launch.
    if (!applyBridges(requested.transport, requested.lines)) return failedStart();
  }
  launch();
}

void TorService::launch() {
  const auto stateFolder = torFolder() / "state";
  const auto cacheFolder = env_.caches / "Tor";
  createFolder(stateFolder);
  createFolder(cacheFolder);
  const auto password = proxyPassword();
  const std::int32_t result =
      env_.functions.torStart(stateFolder.c_str(), cacheFolder.c_str(), password.c_str());
  // A positive result is the local SOCKS5 port; anything below 1 means failure. The port is stored
  // at once, but onReady hears of it only when the bootstrap reaches 100.
  if (result < 1) {
    fail(readLastError(env_.functions.torLastError).value_or("Tor couldn't start."));
    return failedStart();
  }
  port_ = static_cast<std::uint16_t>(result);
  setState(State::starting(0));
  startPolling();
}

bool TorService::applyBridges(const std::string& transport, const std::vector<std::string>& lines) {
  std::string joined;
  std::int32_t transportPort = 0;
  if (!lines.empty()) {
    const auto stateFolder = torFolder() / "transports";
    createFolder(stateFolder);
    const auto key = transportKey();
    const std::int32_t result =
        env_.functions.ptStart(transport.c_str(), stateFolder.c_str(), key.c_str());
    if (result < 1) {
      fail(readLastError(env_.functions.ptLastError)
               .value_or("The bridge transport couldn't start."));
      return false;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) joined += '\n';
      // With lines "a" and "b" and key K, Tor receives "a ruvo-key=K", a newline, then "b
      // ruvo-key=K", with no newline at the end.
      joined += lines[i] + " ruvo-key=" + key;
    }
    transportPort = result;
  }
  // Zero means success here, unlike the two start functions, whose success is a port of at least
  // 1. Without lines no transport runs, and the port passed is 0.
  if (env_.functions.torSetBridges(joined.c_str(), transport.c_str(), transportPort) != 0) {
    fail(readLastError(env_.functions.torLastError).value_or("Tor couldn't use these bridges."));
    return false;
  }
  // Recorded only once Tor has accepted the bridges, and without the key suffix, so that start can
  // compare it with a later request.
  env_.process->applied = BridgeConfiguration{transport, lines};
  setRoute(TorBridges::route(lines, env_.builtInBridges));
  return true;
}

QCoro::Task<> TorService::stop() {
  // First, so that a start from an observer of the signals below waits for the stop.
  ++stopping_;
  startAfterStop_.reset();
  replacePoller(nullptr);
  pathMonitor_.reset();
  setEscalation(std::nullopt);
  // The transports go with Tor: the next start applies its configuration afresh.
  env_.process->applied.reset();
  port_.reset();
  setMayBeBlocked(false);
  setRoute(std::nullopt);
  // The off state is published last: its observers find the port, the route and the applied
  // configuration already cleared.
  setState(State::off());
  return finishStop(QPointer<TorService>(this), env_.functions);
}

QCoro::Task<> TorService::finishStop(QPointer<TorService> service, TorFunctions functions) {
  // Both wait for children to exit: off the main thread. Tor goes first, as it uses the
  // transports.
  QFuture<void> stopping = QtConcurrent::run([functions = std::move(functions)] {
    functions.torStop();
    functions.ptStop();
  });
  co_await stopping;
  // With two overlapping stops the count goes from 2 to 1 at the first end, which leaves the
  // recorded start alone; the second end reaches 0 and runs it. The service may have been
  // destroyed during the wait, hence the check before the count.
  if (!service || --service->stopping_ > 0) co_return;
  if (auto configuration = std::exchange(service->startAfterStop_, std::nullopt)) {
    service->start(std::move(*configuration));
  }
}

void TorService::fail(std::string text) {
  // An earlier poller must not turn a failure back into progress: it ends here.
  replacePoller(nullptr);
  setState(State::failed(std::move(text)));
}

void TorService::replacePoller(std::shared_ptr<platform::CancelHandle> next) {
  // The new handle is stored before the old one is cancelled, so anything the cancel sets off
  // already sees the current poller.
  auto previous = std::exchange(poller_, std::move(next));
  if (previous) previous->cancel();
}

void TorService::startPolling() {
  setMayBeBlocked(false);
  const auto startInstant = env_.clock->continuousNow();
  const auto& applied = env_.process->applied;
  // Fixed for the whole poll: any change of bridges goes through a new launch, which starts its
  // own loop.
  const bool bridgesInUse = applied && !applied->lines.empty();
  auto cancel = std::make_shared<platform::CancelHandle>();
  replacePoller(cancel);
  // Runs on by itself; dropping the task object does not stop it.
  pollLoop(QPointer<TorService>(this), env_.clock, std::move(cancel), startInstant, bridgesInUse);
}

// Static, with everything it needs passed by value, because the frame can outlive the service:
// after each suspension it must check the weak pointer before touching a member.
QCoro::Task<> TorService::pollLoop(QPointer<TorService> service, platform::Clock* clock,
                                   std::shared_ptr<platform::CancelHandle> cancel,
                                   platform::Clock::Duration startInstant, bool bridgesInUse) {
  // The first pass comes on a later turn of the main thread, never inside the start itself.
  QCoro::Task<bool> first = clock->sleep(platform::Clock::Duration::zero(), cancel);
  co_await first;
  for (;;) {
    if (cancel->isCancelled() || !service) co_return;
    const int progress = service->env_.functions.torProgress();
    // Escalation is checked before the progress is judged. When it moves on, it has already
    // started Tor again with another poller, so this loop must end without publishing its old
    // reading.
    if (service->checkEscalation(progress)) co_return;
    if (!service || cancel->isCancelled()) co_return;
    if (progress >= 100 && service->port_) {
      const auto port = *service->port_;
      // The handle is cleared only if it is still this loop's own; a newer poller's handle must
      // stay cancellable.
      if (service->poller_ == cancel) service->poller_.reset();
      service->setState(State::ready(port));
      if (!service) co_return;
      service->setMayBeBlocked(false);
      if (service && service->onReady) service->onReady(port);
      co_return;
    }
    if (progress < 0) {
      // This cancels the loop's own handle as well.
      service->fail(
          readLastError(service->env_.functions.torLastError).value_or("Tor couldn't connect."));
      co_return;
    }
    service->setState(State::starting(progress));
    // An observer may have started Tor anew or dropped the service.
    if (!service || cancel->isCancelled()) co_return;
    // The comparison is strict and measured from the launch: a poll at 60.0 s changes nothing, one
    // at 60.5 s raises the flag. With bridges in use it is not raised.
    if (!bridgesInUse && clock->continuousNow() - startInstant > kBlockedAfter) {
      service->setMayBeBlocked(true);
    }
    QCoro::Task<bool> sleeping = clock->sleep(kPollInterval, cancel);
    co_await sleeping;
  }
}

void TorService::setState(State state) {
  const bool changed = !(state_ == state);
  state_ = std::move(state);
  // Runs even when the value is unchanged: two readings of 42 percent give two notes but one
  // signal. The signal comes last, as a slot may destroy the service.
  note();
  if (changed) emit stateChanged();
}

void TorService::setMayBeBlocked(bool value) {
  if (mayBeBlocked_ == value) return;
  mayBeBlocked_ = value;
  emit mayBeBlockedChanged();
}

void TorService::setRoute(std::optional<TorBridges::Route> route) {
  const bool changed = route_ != route;
  route_ = route;
  note();
  if (changed) emit routeChanged();
}

void TorService::setEscalation(std::optional<TorBridges::Escalation> escalation) {
  // The comparison covers stuckSince as well as the step, so observers are also told when Tor
  // becomes stuck or recovers within a step.
  if (escalation_ == escalation) return;
  escalation_ = escalation;
  emit escalationChanged();
}

void TorService::noteToActivityLog(const State& state,
                                   const std::optional<TorBridges::Route>& route) {
  using Step = TestRunLog::TorStep;
  // Stays empty when there is no route, which covers plain Tor as well as the off state.
  std::optional<TestRunLog::TorRoute> via;
  if (route) {
    switch (*route) {
      case TorBridges::Route::snowflake:
        via = TestRunLog::TorRoute::snowflake;
        break;
      case TorBridges::Route::obfs4:
        via = TestRunLog::TorRoute::obfs4;
        break;
      case TorBridges::Route::ownBridges:
        via = TestRunLog::TorRoute::ownBridges;
        break;
    }
  }
  TestRunLog& log = TestRunLog::shared();
  if (const auto* starting = std::get_if<State::Starting>(&state.value)) {
    log.noteTor(Step::starting, starting->percent, {}, via);
  } else if (state.isReady()) {
    log.noteTor(Step::ready, 0, {}, via);
  } else if (const auto* failed = std::get_if<State::Failed>(&state.value)) {
    log.noteTor(Step::failed, 0, QString::fromStdString(failed->text), via);
  } else {
    log.noteTor(Step::off, 0, {}, via);
  }
}

void TorService::note() {
  // An empty function turns the notes off; calling it unchecked would throw
  // std::bad_function_call.
  if (env_.noteTor) env_.noteTor(state_, route_);
}

}  // namespace ruvo
