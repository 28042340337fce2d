#pragma once

#include <QSignalSpy>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "messenger/AppSettings.hpp"
#include "messenger/Messenger.hpp"
#include "messenger/SettingsTestSupport.hpp"
#include "model/ModelContainer.hpp"
#include "model/TestStorageKey.hpp"
#include "platform/VirtualClock.hpp"
#include "relay/RelayTestSupport.hpp"

namespace ruvo::test {

// A messenger on a virtual clock over in-process relays, with its own defaults file, for a user
// who has made the first-run choice (before it the messenger stays offline).
struct MessengerRig {
  MessengerRig() { settings.setHasChosenPrivacy(true); }

  platform::VirtualClock clock;
  SeededRandom random;
  FakeNetwork network;
  ScratchDefaults scratch;
  AppSettings settings{scratch.defaults, clock};
  std::shared_ptr<ModelContainer> container{makeContainer()};

  Messenger::Environment environment() {
    Messenger::Environment env;
    env.clock = &clock;
    env.relay = network.environment(clock, random);
    return env;
  }

  std::unique_ptr<Messenger> make(EncryptedStore* store = nullptr,
                                  Messenger::Environment env = {}) {
    if (!env.clock || env.clock == &platform::Clock::system()) env = environment();
    auto messenger = std::make_unique<Messenger>(container, settings, store, std::move(env));
    messenger->healthServices = quietHealthServices();
    return messenger;
  }

  // Health checks that reach no network: every probe fails at once, no signed list comes back
  // and none could be verified. Tests of health checks put their own services in place.
  static Messenger::HealthServices quietHealthServices() {
    Messenger::HealthServices services = Messenger::HealthServices::system();
    using Cancel = Messenger::HealthServices::Cancel;
    services.checkRelay = [](std::string, ProxySetting, int, Cancel) { return unreachable(); };
    services.checkFileServer = [](std::string, ProxySetting, Cancel) { return unreachable(); };
    services.fetchServerList = [](std::string, ProxySetting, std::string,
                                  Cancel) -> QCoro::Task<std::optional<NostrEvent>> {
      co_return std::nullopt;
    };
    services.listKeys.reset();
    return services;
  }
  static QCoro::Task<std::optional<ProbeOutcome>> unreachable() {
    co_return ProbeOutcome::failed(RelayCheckError::unreachable());
  }
};

// The Tor service of a messenger over fake C functions: counts the starts of Tor, keeps the last
// bridge transport it was given and reports the bootstrap progress the test sets.
struct FakeTor {
  int starts = 0;
  std::string bridgeTransport;
  std::int32_t progress = 10;

  // Takes a messenger environment and a scratch folder; gives the environment this Tor, with its
  // folders in the scratch folder. The fake must outlive the messenger.
  void install(Messenger::Environment& env, const std::filesystem::path& root) {
    env.tor.functions.torStart = [this](const char*, const char*, const char*) {
      ++starts;
      return std::int32_t{9150};
    };
    env.tor.functions.torSetBridges = [this](const char*, const char* transport, std::int32_t) {
      bridgeTransport = transport;
      return std::int32_t{0};
    };
    env.tor.functions.torProgress = [this] { return progress; };
    env.tor.functions.torLastError = [](char*, std::int32_t) { return std::int32_t{0}; };
    env.tor.functions.ptStart = [](const char*, const char*, const char*) {
      return std::int32_t{7001};
    };
    env.tor.functions.ptLastError = [](char*, std::int32_t) { return std::int32_t{0}; };
    env.tor.applicationSupport = root / "support";
    env.tor.caches = root / "caches";
    env.tor.process = std::make_shared<TorService::ProcessValues>();
  }
};

// A messenger on a rig, made once the storage key is installed, and gone (its connections ended
// from the event loop) before the key is. Public: helpers outside a test's body reach into it.
class MessengerFixture : public TestStorageKey {
 public:
  void SetUp() override {
    TestStorageKey::SetUp();
    messenger = rig.make();
  }
  void TearDown() override {
    messenger.reset();
    pump();
    TestStorageKey::TearDown();
  }

  Date now() const {
    return std::chrono::time_point_cast<std::chrono::duration<double>>(rig.clock.now());
  }
  ModelContext& context() { return messenger->context; }

  MessengerRig rig;
  std::unique_ptr<Messenger> messenger;
};

// Counts each repeating task's work.
struct TickCounter {
  explicit TickCounter(Messenger& messenger) {
    QObject::connect(&messenger, &Messenger::tickWorked, &messenger,
                     [this](Messenger::Tick tick) { ++counts[tick]; });
  }
  int operator[](Messenger::Tick tick) const {
    auto found = counts.find(tick);
    return found == counts.end() ? 0 : found->second;
  }
  int total() const {
    int sum = 0;
    for (const auto& [tick, count] : counts) sum += count;
    return sum;
  }
  std::map<Messenger::Tick, int> counts;
};

}  // namespace ruvo::test
