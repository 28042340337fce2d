#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "messenger/Messenger.hpp"
#include "platform/Clock.hpp"
#include "store/DataStore.hpp"

namespace ruvo {

class AppSettings;
class EncryptedStore;
class UserDefaults;
class VaultCore;

// Takes the app from launch to a running messenger: the storage key from the vault, the copy of
// the store before a new version opens it, the load of the store off the GUI thread, then the one
// settings object and the one messenger of the process. What goes wrong becomes a problem the
// recovery screen shows; a keyring that refuses because it is locked makes it wait for an unlock
// and try again. The store and the messenger it builds are never replaced. Main thread only.
class Startup : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool hasStore READ hasStore NOTIFY storeChanged)
  Q_PROPERTY(bool hasMessenger READ hasMessenger NOTIFY messengerChanged)
  Q_PROPERTY(bool hasProblem READ hasProblem NOTIFY problemChanged)
  Q_PROPERTY(bool waitingForUnlock READ waitingForUnlock NOTIFY waitingForUnlockChanged)

 public:
  // Why start-up stopped: the storage key cannot be had (with the text to show), there is no
  // keyring service at all to keep it in (with the error's text), or the store could not be
  // opened (diagnostic details, and a copy of earlier data when one is known).
  struct Problem {
    enum class Kind { storageKey, noKeyring, database };
    Kind kind = Kind::storageKey;
    std::string text;  // storageKey, noKeyring: the text to show; database: the details
    std::optional<std::filesystem::path> backup;
    bool operator==(const Problem&) const = default;
  };

  // What start-up works with. `system` gives the real locations, vault, defaults and messenger
  // surroundings; tests give their own.
  struct Environment {
    // The app's Application Support folder: "Store", "Backups" and the old store live in it.
    std::filesystem::path applicationSupport;
    std::filesystem::path settingsFile;
    VaultCore* vault = nullptr;
    platform::Clock* clock = &platform::Clock::system();
    std::string version;
    bool isTestHost = false;
    // Reads the earlier version's store; none here, so such a store is left untouched.
    std::optional<OldStoreOpener> oldStoreOpener;
    // Takes a handler; calls it on every later unlock of the keyring or the session. Called at
    // most once per Startup.
    std::function<void(std::function<void()> handler)> watchUnlock;
    Messenger::Environment messenger;
    static Environment system();
  };

  // Takes the environment; opens nothing yet.
  explicit Startup(Environment environment, QObject* parent = nullptr);
  ~Startup() override;

  // Takes nothing; opens the vault and, with a key at hand, starts opening the store (or builds
  // the messenger over an open one). Ignored while an opening runs; returns at once in a test
  // host. A locked keyring makes it wait for an unlock; a passphrase not yet given is told by
  // `passphraseRequired`. Never throws: failures become `problem`.
  void open();

  EncryptedStore* store() const noexcept { return store_.get(); }
  Messenger* messenger() const noexcept { return messenger_.get(); }
  AppSettings* settings() const noexcept { return settings_.get(); }
  const std::optional<Problem>& problem() const noexcept { return problem_; }
  bool waitingForUnlock() const noexcept { return waitingForUnlock_; }
  bool isOpening() const noexcept { return isOpening_; }
  bool hasStore() const noexcept { return store_ != nullptr; }
  bool hasMessenger() const noexcept { return messenger_ != nullptr; }
  bool hasProblem() const noexcept { return problem_.has_value(); }
  const Environment& environment() const noexcept { return environment_; }

  // The locations of the data inside Application Support.
  std::filesystem::path storeFolder() const;
  std::filesystem::path backupsFolder() const;
  std::filesystem::path oldStoreFile() const;

 signals:
  void storeChanged();
  void messengerChanged();
  void problemChanged();
  void waitingForUnlockChanged();
  // The vault holds a passphrase and no key: the lock screen must ask for it before opening goes
  // on (the lock may not know yet, when the keyring was locked at launch).
  void passphraseRequired();

 private:
  void waitForUnlock();
  QCoro::Task<> openStore();
  void buildMessenger();
  void setProblem(std::optional<Problem> problem);
  void setWaitingForUnlock(bool waiting);

  Environment environment_;
  std::unique_ptr<UserDefaults> defaults_;
  std::unique_ptr<EncryptedStore> store_;
  std::unique_ptr<AppSettings> settings_;
  std::unique_ptr<Messenger> messenger_;
  std::optional<Problem> problem_;
  bool waitingForUnlock_ = false;
  bool watchingUnlock_ = false;
  bool isOpening_ = false;
};

// The user-defaults key naming the app version that last opened the store.
inline constexpr const char* databaseLastOpenedByKey = "databaseLastOpenedBy";

}  // namespace ruvo
