// ruvo-headless: one messenger on its own data folder with the real store and vault, driven by
// JSON lines on standard input (tools/README.md). Not the app: it does only the start-up the
// messenger needs (storage key, store, settings) and nothing of the screens.
#include <sys/stat.h>

#include <QCoreApplication>
#include <QStandardPaths>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "HeadlessDriver.hpp"
#include "TorTestNetwork.hpp"
#include "backup/BackupInstall.hpp"
#include "files/FileTransfer.hpp"
#include "messenger/AppSettings.hpp"
#include "messenger/Messenger.hpp"
#include "messenger/UserDefaults.hpp"
#include "model/StorageKey.hpp"
#include "platform/DesktopWords.hpp"
#include "platform/system/DataFolderLock.hpp"
#include "store/DataStore.hpp"
#include "store/EncryptedStore.hpp"
#include "store/VaultCore.hpp"
#include "store/VaultServices.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* usage =
    "usage: ruvo-headless [--data DIR] [--tor-network FILE]\n"
    "Runs one messenger and answers JSON commands on standard input, one line each.\n"
    "--data DIR keeps its data, settings, cache and temporary files under DIR.\n"
    "--tor-network FILE (tests only) points the built-in Tor at a private Tor network.\n";

// Points every location the app uses into the data folder. QStandardPaths reads these variables,
// so this must happen before the application object exists.
void useDataFolder(const fs::path& folder) {
  const fs::path root = fs::absolute(folder);
  const std::pair<const char*, const char*> locations[] = {
      {"XDG_DATA_HOME", "data"},
      {"XDG_CONFIG_HOME", "config"},
      {"XDG_CACHE_HOME", "cache"},
      {"XDG_RUNTIME_DIR", "run"},
  };
  for (const auto& [variable, name] : locations) {
    fs::create_directories(root / name);
    ::setenv(variable, (root / name).c_str(), 1);
  }
  // Decrypted temporary copies live under the runtime folder: it must be private.
  ::chmod((root / "run").c_str(), 0700);
}

// The start error as a person reads it: the vault's texts are said in this desktop's words.
std::string startError(const std::exception& error) {
  return ruvo::DesktopTexts::adapt(QString::fromUtf8(error.what())).toStdString();
}

fs::path appDataFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString();
}

}  // namespace

int main(int argc, char** argv) {
  QString torNetwork;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--data") == 0 && i + 1 < argc) {
      try {
        useDataFolder(argv[++i]);
      } catch (const std::exception& error) {
        std::fprintf(stderr, "ruvo-headless: %s\n", error.what());
        return 1;
      }
    } else if (std::strcmp(argv[i], "--tor-network") == 0 && i + 1 < argc) {
      torNetwork = QString::fromLocal8Bit(argv[++i]);
    } else {
      std::fputs(usage, stderr);
      return 2;
    }
  }

  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Ruvo"));
  QCoreApplication::setOrganizationName(QStringLiteral("Ruvo"));

  using namespace ruvo;
  Messenger::Environment environment = Messenger::Environment::system();
  try {
    // The network's bridge stands in for the built-in obfs4 bridges, which only exist outside.
    if (!torNetwork.isEmpty()) {
      environment.tor.builtInBridges = headless::useTorNetwork(torNetwork);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ruvo-headless: --tor-network: %s\n", error.what());
    return 1;
  }

  // Held for the life of the process, before the vault or the store is touched: a second
  // process on the same folder would silently drop what this one writes.
  std::optional<platform::DataFolderLock> folderLock;
  try {
    fs::create_directories(appDataFolder());
    folderLock = platform::DataFolderLock::acquire(appDataFolder());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ruvo-headless: cannot open the data: %s\n", error.what());
    return 1;
  }
  if (!folderLock) {
    std::fprintf(stderr, "ruvo-headless: another process is using the data folder %s\n",
                 appDataFolder().c_str());
    return 1;
  }

  UserDefaults defaults(UserDefaults::standardFile());
  std::unique_ptr<EncryptedStore> store;
  std::shared_ptr<ModelContainer> container;
  try {
    const fs::path folder = appDataFolder() / DataStore::storeFolderName;
    // As the app's start-up: a restore cut short is ended or undone before the key is read.
    Backup::recoverAtStart({VaultCore::shared(), folder, FileTransfer::filesDirectory(), defaults});
    // Unprotected keys only: a headless run has nobody to ask for a passphrase.
    const platform::SymmetricKey storageKey = VaultCore::shared().storageKey();
    StorageKey::install([] { return VaultCore::shared().storageKey(); });
    const platform::SymmetricKey storeKey = deriveStoreKey(storageKey);
    EncryptedStore::Loaded loaded = EncryptedStore::load(folder, storeKey);
    container = loaded.container;
    store = std::make_unique<EncryptedStore>(folder, storeKey, std::move(loaded));
    store->setWriteDelay(std::chrono::seconds(1));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ruvo-headless: cannot open the data: %s\n", startError(error).c_str());
    return 1;
  }

  AppSettings settings(defaults);
  Messenger messenger(container, settings, store.get(), std::move(environment));
  headless::HeadlessDriver driver(messenger, settings, *store);
  QObject::connect(&driver, &headless::HeadlessDriver::finished, &app, &QCoreApplication::quit);
  driver.listen();
  return QCoreApplication::exec();
}
