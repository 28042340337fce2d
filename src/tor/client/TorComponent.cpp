#include "tor/client/TorComponent.hpp"

#include <QString>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <variant>

#include "platform/PrivateFolder.hpp"
#include "tor/client/TorClientRuntime.hpp"
#include "tor/client/TorConfig.hpp"
#include "tor/client/TorSocksFront.hpp"

namespace ruvo {
namespace {

std::string lossyUtf8(const char* text) { return QString::fromUtf8(text).toStdString(); }

std::string hex16(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

TorComponent::TorComponent() = default;

TorComponent& TorComponent::global() {
  static auto* component = new TorComponent();
  return *component;
}

std::int32_t TorComponent::start(const char* stateDirectory, const char* cacheDirectory,
                                 const char* password) {
  std::lock_guard lifecycle(lifecycleMutex_);
  if (const auto port = state_.proxyPort.load(); port > 0) return port;
  if (!stateDirectory || !cacheDirectory || !password) return -1;
  const std::string secret(password);
  if (secret.size() < 16) {
    state_.setLastError("The Tor proxy password is too short.");
    state_.status.exchange(-1);
    return -4;
  }
  state_.setPasswordOnce(secret);
  if (!front_) front_ = std::make_unique<TorSocksFront>(state_);
  std::int32_t result = 0;
  try {
    result = front_->listen();
  } catch (const std::exception& e) {
    state_.setLastError(std::string("Couldn't open the local Tor port: ") + e.what());
    state_.status.exchange(-1);
    front_.reset();
    return -2;
  }
  {
    std::lock_guard lock(directoriesMutex_);
    if (!directories_) directories_.emplace(lossyUtf8(stateDirectory), lossyUtf8(cacheDirectory));
  }
  state_.proxyPort.exchange(result);
  launchClient();
  return result;
}

std::int32_t TorComponent::setBridges(const char* lines, const char* transport, std::int32_t port) {
  if (!lines || !transport) return -1;
  std::lock_guard lifecycle(lifecycleMutex_);
  std::optional<BridgeSetting> setting;
  const auto split = BridgeSetting::splitLines(lossyUtf8(lines));
  if (!split.empty()) {
    if (port < 0 || port > 65535) {
      state_.setLastError("The bridge transport isn't running.");
      return -1;
    }
    setting = BridgeSetting{split, lossyUtf8(transport), static_cast<std::uint16_t>(port)};
  }
  const auto trial = TorConfig::build(".", ".", setting);
  if (const auto* error = std::get_if<std::string>(&trial)) {
    state_.setLastError(*error);
    return -1;
  }
  {
    std::lock_guard lock(bridgeMutex_);
    bridgeSetting_ = setting;
  }
  bool started;
  {
    std::lock_guard lock(directoriesMutex_);
    started = directories_.has_value();
  }
  if (started) launchClient();
  return 0;
}

void TorComponent::launchClient() {
  const std::uint64_t generation = state_.beginGeneration();
  state_.clearIsolation();
  std::optional<BridgeSetting> bridges;
  {
    std::lock_guard lock(bridgeMutex_);
    bridges = bridgeSetting_;
  }
  Directories directories;
  {
    std::lock_guard lock(directoriesMutex_);
    directories = directories_.value_or(Directories{});
  }
  {
    std::lock_guard lock(launchesMutex_);
    ++launches_;
  }
  std::thread([this, bridges = std::move(bridges), directories = std::move(directories),
               generation]() mutable {
    runClient(std::move(bridges), std::move(directories), generation);
    {
      std::lock_guard lock(launchesMutex_);
      --launches_;
    }
    launchesEnded_.notify_all();
  }).detach();
}

std::string TorComponent::stateDirectoryFor(const std::optional<BridgeSetting>& bridges) const {
  std::string state;
  {
    std::lock_guard lock(directoriesMutex_);
    if (directories_) state = directories_->first;
  }
  return stateDirectoryIn(state, bridges);
}

std::string TorComponent::stateDirectoryIn(const std::string& base,
                                           const std::optional<BridgeSetting>& bridges) {
  if (!bridges) return base;
  return base + "-" + bridges->transport + "-" + hex16(BridgeSetting::hash(bridges->lines));
}

void TorComponent::runClient(std::optional<BridgeSetting> bridges, Directories directories,
                             std::uint64_t generation) {
  // One launch at a time, and the client before it gone first: two tor children never run side
  // by side, so the shared bridged cache is never emptied under a live tor nor filled by a
  // superseded one. A launch made while an earlier one was still starting would otherwise find
  // the slot empty and start at once.
  std::lock_guard running(runMutex_);
  auto current = [&] { return state_.generation.load() == generation; };
  if (!current()) return;
  if (auto old = state_.takeClient()) {
    old->client.reset();
    if (old->runtime) old->runtime->stop(std::chrono::seconds(5));
  }
  if (!current()) return;

  std::string stateDirectory = stateDirectoryIn(directories.first, bridges);
  std::string cacheDirectory = std::move(directories.second);
  if (bridges) {
    // A bridged client starts from an empty cache every time.
    cacheDirectory += "-bridges";
    std::error_code ignored;
    std::filesystem::remove_all(cacheDirectory, ignored);
  }
  TestingOptions options;
  {
    std::lock_guard lock(testingMutex_);
    options = testing_;
  }

  auto publishFailure = [&](const std::string& text) { state_.publishFailure(generation, text); };
  const auto built = TorConfig::build(stateDirectory, cacheDirectory, bridges);
  if (const auto* error = std::get_if<std::string>(&built)) return publishFailure(*error);
  std::shared_ptr<TorClientRuntime> runtime;
  try {
    // Tor refuses a state folder that others can read.
    platform::makePrivateFolder(stateDirectory);
    platform::makePrivateFolder(cacheDirectory);
  } catch (const std::exception& e) {
    return publishFailure(std::string("Tor client: ") + e.what());
  }
  try {
    runtime = TorClientRuntime::create(std::get<TorConfig>(built), options.torOptions);
  } catch (const std::exception& e) {
    return publishFailure(e.what());
  }
  try {
    runtime->startBootstrap(state_, generation, !options.keepNetworkDisabled);
  } catch (const std::exception& e) {
    // The client stays in the slot; the front refuses connections while status is -1.
    publishFailure(e.what());
  }
  auto handle = std::make_shared<const TorClientHandle>(runtime->handle());
  if (auto superseded = state_.storeClient(TorState::Record{runtime, generation, handle})) {
    superseded->runtime->stop(std::chrono::milliseconds(0));
  }
}

void TorComponent::stop() noexcept {
  std::lock_guard lifecycle(lifecycleMutex_);
  // A launch under way sees a newer generation: it gives up, or stops the client it made.
  state_.beginGeneration();
  {
    std::unique_lock lock(launchesMutex_);
    launchesEnded_.wait(lock, [this] { return launches_ == 0; });
  }
  if (auto record = state_.takeClient()) {
    record->client.reset();
    if (record->runtime) record->runtime->stop(std::chrono::seconds(5));
  }
  // Closes the port and every connection through it.
  front_.reset();
  state_.proxyPort.exchange(0);
  state_.status.exchange(0);
  state_.clearIsolation();
  {
    std::lock_guard lock(bridgeMutex_);
    bridgeSetting_.reset();
  }
  std::lock_guard lock(directoriesMutex_);
  directories_.reset();
}

void TorComponent::setTestingOptions(TestingOptions options) {
  std::lock_guard lock(testingMutex_);
  testing_ = std::move(options);
}

std::optional<TorComponent::ClientInfo> TorComponent::clientInfo() const {
  const auto record = state_.peekClient();
  if (!record || !record->runtime) return std::nullopt;
  return ClientInfo{record->generation, record->runtime->pid(), record->runtime->controlPath(),
                    record->runtime->cookiePath()};
}

}  // namespace ruvo
