// The yardstick of the app's start: only what the app must do before it can show any chat,
// opening the vault and loading the whole store, in a process of its own. Prints the time from
// the application object to the loaded store and ends at once, as the app does when drawn.
//
//   app_store_load        (in the data folder and keyring the app uses)
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "model/Contact.hpp"
#include "model/ModelContext.hpp"
#include "store/DataStore.hpp"
#include "store/EncryptedStore.hpp"
#include "store/VaultCore.hpp"
#include "store/VaultServices.hpp"

int main(int argc, char** argv) {
  using namespace ruvo;
  QCoreApplication app(argc, argv);
  QElapsedTimer clock;  // from the application object, as the app's figure
  clock.start();
  // The app's names, so that the folders are the app's.
  QCoreApplication::setOrganizationName(QStringLiteral("Ruvo"));
  QCoreApplication::setApplicationName(QStringLiteral("Ruvo"));
  const std::filesystem::path folder =
      QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString();
  try {
    VaultCore& vault = VaultCore::shared();
    vault.loadKeyIfUnprotected();
    const EncryptedStore::Loaded loaded = EncryptedStore::load(folder / DataStore::storeFolderName,
                                                               deriveStoreKey(vault.storageKey()));
    const double loadedMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    const std::size_t chats = loaded.container->mainContext().fetch<Contact>().size();
    std::printf("loaded_ms=%.1f chats=%zu\n", loadedMs, chats);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  std::fflush(stdout);
  ::_exit(0);  // as the app's benchmark ends: nothing torn down
}
