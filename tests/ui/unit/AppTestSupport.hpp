#pragma once

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/RuvoApp.hpp"
#include "app/Startup.hpp"
#include "platform/VirtualClock.hpp"
#include "relay/RelayTestSupport.hpp"
#include "store/AppLock.hpp"
#include "store/MemoryKeyring.hpp"
#include "store/VaultCore.hpp"
#include "ui/common/AppContext.hpp"
#include "ui/common/Router.hpp"

namespace ruvo::test {

// The surroundings of the app's start-up in a scratch folder: Application Support and the
// settings file, a vault over a memory keyring, a virtual clock at the real date (the copies'
// folders are dated by it and pruned by their real creation times) and in-process relays.
// Unlocks of the keyring are handed to the test, which plays them with `unlockKeyring`.
struct AppWorld {
  QTemporaryDir dir;
  std::filesystem::path support = std::filesystem::path(dir.path().toStdString()) / "support";
  std::filesystem::path settingsFile =
      std::filesystem::path(dir.path().toStdString()) / "config" / "settings.json";
  std::shared_ptr<MemoryKeyring> keyring = std::make_shared<MemoryKeyring>();
  std::unique_ptr<VaultCore> vault = makeVault();
  platform::VirtualClock clock{std::chrono::system_clock::now()};
  SeededRandom random;
  FakeNetwork network;
  std::function<void()> unlockHandler;
  int unlockRegistrations = 0;

  // A vault over the same keyring and folder, as a new launch makes it.
  std::unique_ptr<VaultCore> makeVault() {
    const std::filesystem::path folder = support;
    return std::make_unique<VaultCore>(
        Keychain(keyring->service(), keyring), support / "Ruvo-vault-check",
        [folder] {
          std::error_code ignored;
          return std::filesystem::exists(folder / "Store", ignored);
        },
        std::make_shared<platform::NoBiometricProvider>());
  }
  void relaunchVault() { vault = makeVault(); }

  Startup::Environment startupEnvironment(const std::string& version = "1.0 (1)",
                                          bool testHost = false) {
    Startup::Environment environment;
    environment.applicationSupport = support;
    environment.settingsFile = settingsFile;
    environment.vault = vault.get();
    environment.clock = &clock;
    environment.version = version;
    environment.isTestHost = testHost;
    environment.watchUnlock = [this](std::function<void()> handler) {
      ++unlockRegistrations;
      unlockHandler = std::move(handler);
    };
    environment.messenger.clock = &clock;
    environment.messenger.relay = network.environment(clock, random);
    return environment;
  }

  RuvoApp::Environment appEnvironment(const std::string& version = "1.0 (1)",
                                      bool testHost = false) {
    RuvoApp::Environment environment;
    environment.startup = startupEnvironment(version, testHost);
    environment.clock = &clock;
    return environment;
  }

  // Takes the slot of the current launch and a version; ends that launch, then launches again
  // (a new vault over the same keyring) and waits until the opening has ended.
  Startup& launch(std::unique_ptr<Startup>& current, const std::string& version = "1.0 (1)") {
    current.reset();
    relaunchVault();
    current = std::make_unique<Startup>(startupEnvironment(version));
    current->open();
    // The caller sees a launch that never ended by isOpening().
    [[maybe_unused]] const bool ended =
        QTest::qWaitFor([&current] { return !current->isOpening(); }, 20000);
    return *current;
  }

  // The keyring refuses every read as a locked one does, until `unlockKeyring`.
  void lockKeyring() {
    keyring->fail(MemoryKeyring::Operation::read, "",
                  platform::keyringStatus::interactionNotAllowed);
  }
  void unlockKeyring() {
    keyring->clearFailures();
    if (unlockHandler) unlockHandler();
  }
  // A passphrase ("pw", quick to derive) protects the storage key, which is not cached.
  void protectWithPassphrase() {
    keyring->put(VaultCore::passphraseAccount,
                 VaultCore::wrapKey(Bytes(32, 7), "pw", VaultCore::minimumIterations));
  }
};

// The screens' context over a world's vault and clock, without a messenger yet: what a view
// model made before start-up has built the messenger finds.
struct ScreenContext {
  explicit ScreenContext(AppWorld& world)
      : lock(*world.vault, world.clock, nullptr, nullptr), context(lock, router, world.clock) {}
  AppLock lock;
  Router router;
  AppContext context;
};

// Takes a condition; runs the event loop until it holds (false after 20 s).
inline bool eventually(const std::function<bool()>& condition) {
  return QTest::qWaitFor(condition, 20000);
}

// Takes start-up; waits until its opening has ended (ready or failed).
inline bool opened(const Startup& startup) {
  return eventually([&startup] { return !startup.isOpening(); });
}

}  // namespace ruvo::test
