#include "app/Startup.hpp"

#include <QStandardPaths>
#include <QTimer>
#include <chrono>
#include <exception>

#include "backup/BackupInstall.hpp"
#include "crypto/VaultError.hpp"
#include "files/FileTransfer.hpp"
#include "messenger/AppSettings.hpp"
#include "messenger/UserDefaults.hpp"
#include "platform/keyring/Keyring.hpp"
#include "relay/URLSession.hpp"
#include "store/EncryptedStore.hpp"
#include "store/VaultCore.hpp"
#include "store/VaultServices.hpp"

namespace ruvo {

namespace {

namespace fs = std::filesystem;

// The store writes this long after the first save of a quiet moment.
constexpr std::chrono::seconds storeWriteDelay{1};

bool pathExists(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

}  // namespace

Startup::Environment Startup::Environment::system() {
  Environment environment;
  environment.applicationSupport =
      QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString();
  environment.settingsFile = UserDefaults::standardFile();
  environment.vault = &VaultCore::shared();
  environment.version = appVersionString();
  environment.isTestHost = isRunningTests();
  environment.messenger = Messenger::Environment::system();
  return environment;
}

Startup::Startup(Environment environment, QObject* parent)
    : QObject(parent),
      environment_(std::move(environment)),
      defaults_(std::make_unique<UserDefaults>(environment_.settingsFile)) {}

// The messenger goes before the store and the settings it holds.
Startup::~Startup() { messenger_.reset(); }

fs::path Startup::storeFolder() const {
  return environment_.applicationSupport / DataStore::storeFolderName;
}
fs::path Startup::backupsFolder() const {
  return environment_.applicationSupport / DataStore::backupsFolderName;
}
fs::path Startup::oldStoreFile() const {
  return environment_.applicationSupport / DataStore::oldStoreName;
}

void Startup::open() {
  if (environment_.isTestHost) return;
  if (isOpening_) return;
  setProblem(std::nullopt);
  setWaitingForUnlock(false);

  VaultCore& vault = *environment_.vault;
  try {
    // Before the key is read: a restore cut short changes the key and the store together, and
    // is ended or undone here. Only while no store is open, as no restore can run then.
    if (!store_) {
      try {
        Backup::recoverAtStart({vault, storeFolder(), FileTransfer::filesDirectory(), *defaults_});
      } catch (const fs::filesystem_error& error) {
        setProblem(Problem{Problem::Kind::database, environment_.version + ": " + error.what(),
                           std::nullopt});
        return;
      }
    }
    vault.loadKeyIfUnprotected();
  } catch (const VaultError& error) {
    if (error.errorCase() == VaultError::Case::keychainUnavailable) {
      waitForUnlock();
    } else if (error.errorCase() == VaultError::Case::keychain &&
               error.status() == platform::keyringStatus::notAvailable) {
      setProblem(Problem{Problem::Kind::noKeyring, error.errorDescription(), std::nullopt});
    } else {
      setProblem(Problem{Problem::Kind::storageKey, error.errorDescription(), std::nullopt});
    }
    return;
  } catch (const std::exception& error) {
    setProblem(Problem{Problem::Kind::storageKey, error.what(), std::nullopt});
    return;
  }
  // A passphrase and no key yet: the lock screen comes first, and its unlock opens again.
  if (vault.needsUnlock()) {
    emit passphraseRequired();
    return;
  }

  if (store_) {
    if (!messenger_) buildMessenger();
    return;
  }
  isOpening_ = true;
  // The messenger's first connections come once the store is loaded: Qt's TLS set-up is made
  // meanwhile on a worker, not in the start's turn on the GUI thread.
  prepareTlsAhead();
  openStore();
}

void Startup::waitForUnlock() {
  setWaitingForUnlock(true);
  // One registration for the life of start-up: every later unlock tries again.
  if (watchingUnlock_ || !environment_.watchUnlock) return;
  watchingUnlock_ = true;
  QPointer<Startup> self(this);
  environment_.watchUnlock([self] {
    if (self) self->open();
  });
}

QCoro::Task<> Startup::openStore() {
  QPointer<Startup> self(this);
  const fs::path storeFolderPath = storeFolder();
  const fs::path backups = backupsFolder();
  const std::string& version = environment_.version;
  // One moment for every step: the copy's name and the pruning agree.
  const auto now = environment_.clock->now();
  std::optional<fs::path> copy;
  const std::optional<std::string> lastOpened = defaults_->string(databaseLastOpenedByKey);

  std::exception_ptr failure;
  std::optional<platform::SymmetricKey> storeKey;
  try {
    storeKey = deriveStoreKey(environment_.vault->storageKey());
    const std::vector<fs::path> oldFiles = DataStore::oldStoreFiles(oldStoreFile());
    if (!pathExists(storeFolderPath) && !oldFiles.empty()) {
      // The earlier version's store is converted once, by a reader of its format. Without one it
      // stays where it is, untouched, and the app starts with an empty store beside it.
      if (environment_.oldStoreOpener) {
        copy = DataStore::copyBeforeConversion(oldFiles, backups, version, lastOpened, now);
        DataStore::convertOldStore(oldStoreFile(), *environment_.oldStoreOpener, storeFolderPath,
                                   *storeKey);
        for (const fs::path& file : DataStore::oldStoreFiles(oldStoreFile())) fs::remove(file);
        copy.reset();
        std::error_code ignored;
        fs::remove_all(backups, ignored);
      }
    } else if (pathExists(storeFolderPath)) {
      copy = DataStore::copyBeforeConversion({storeFolderPath}, backups, version, lastOpened, now);
    }
  } catch (...) {
    failure = std::current_exception();
  }

  std::optional<EncryptedStore::Loaded> loaded;
  if (!failure) {
    try {
      QCoro::Task<EncryptedStore::Loaded> loading =
          DataStore::openStore(storeFolderPath, *storeKey);
      loaded = co_await loading;
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (!self) co_return;

  if (failure) {
    isOpening_ = false;
    std::string description = "unknown error";
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      description = error.what();
    } catch (...) {
    }
    const std::optional<fs::path> reported = copy ? copy : DataStore::newestEntry(backups);
    setProblem(Problem{Problem::Kind::database, version + ": " + description, reported});
    co_return;
  }

  auto store = std::make_unique<EncryptedStore>(storeFolderPath, *storeKey, std::move(*loaded),
                                                *environment_.clock);
  try {
    defaults_->set(databaseLastOpenedByKey, version);
  } catch (const std::exception&) {
    // Kept in memory; the next write of the settings stores it.
  }
  DataStore::pruneOldEntries(backups, now);
  store->setWriteDelay(storeWriteDelay);
  store_ = std::move(store);
  emit storeChanged();
  // The messenger, and the screens drawn over it, each take a turn of the event loop of their
  // own: one turn doing all of it would leave the window unanswered for that long.
  QTimer::singleShot(0, this, [this] {
    isOpening_ = false;
    if (!messenger_) buildMessenger();
  });
}

void Startup::buildMessenger() {
  settings_ = std::make_unique<AppSettings>(*defaults_, *environment_.clock);
  Messenger::Environment messengerEnvironment = environment_.messenger;
  messengerEnvironment.clock = environment_.clock;
  messenger_ = std::make_unique<Messenger>(store_->container(), *settings_, store_.get(),
                                           std::move(messengerEnvironment));
  emit messengerChanged();
}

void Startup::setProblem(std::optional<Problem> problem) {
  if (problem_ == problem) return;
  problem_ = std::move(problem);
  emit problemChanged();
}

void Startup::setWaitingForUnlock(bool waiting) {
  if (waitingForUnlock_ == waiting) return;
  waitingForUnlock_ = waiting;
  emit waitingForUnlockChanged();
}

}  // namespace ruvo
