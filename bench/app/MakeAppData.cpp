// Writes the data of a long-used app into this user's data folder, as the app keeps it: the
// storage key in the keyring (behind a passphrase when one is given), the encrypted store with
// CHATS chats of PER_CHAT messages each, and settings that start without the first-run sheet,
// with relays on loopback where nothing listens (the start measured is the app's own, not the
// network's). Run it under the keyring and data folders the app will be started with.
//
//   app_bench_data CHATS PER_CHAT [PASSPHRASE]
//   app_bench_data groups GROUPS PER_GROUP   GROUPS groups of ten people, the newest holding
//                                            PER_GROUP messages and the others 20 each, beside
//                                            one chat of PER_GROUP messages to compare with
#include <QGuiApplication>
#include <QStandardPaths>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/AppWindow.hpp"
#include "app/ChatData.hpp"
#include "app/Startup.hpp"
#include "messenger/AppSettings.hpp"
#include "messenger/UserDefaults.hpp"
#include "model/ModelContext.hpp"
#include "model/StorageKey.hpp"
#include "store/DataStore.hpp"
#include "store/EncryptedStore.hpp"
#include "store/VaultCore.hpp"
#include "store/VaultServices.hpp"

int main(int argc, char** argv) {
  using namespace ruvo;
  namespace fs = std::filesystem;
  const bool groups = argc == 4 && std::string(argv[1]) == "groups";
  if (argc < 3 || argc > 4) {
    std::fputs("usage: app_bench_data CHATS PER_CHAT [PASSPHRASE] | groups GROUPS PER_GROUP\n",
               stderr);
    return 2;
  }
  const std::size_t chats = std::stoul(argv[groups ? 2 : 1]);
  const std::size_t perChat = std::stoul(argv[groups ? 3 : 2]);

  QGuiApplication app(argc, argv);
  AppWindow::describeApplication();  // the app's names: the same folders and version text
  const fs::path support =
      QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString();
  const fs::path folder = support / DataStore::storeFolderName;
  if (fs::exists(folder)) {
    std::fprintf(stderr, "%s exists already\n", folder.c_str());
    return 1;
  }
  fs::create_directories(support);

  VaultCore& vault = VaultCore::shared();
  const platform::SymmetricKey storageKey = vault.storageKey();  // made on first use
  StorageKey::install([&vault] { return vault.storageKey(); });
  const platform::SymmetricKey storeKey = deriveStoreKey(storageKey);
  {
    EncryptedStore store(folder, storeKey, EncryptedStore::load(folder, storeKey));
    ModelContext& context = store.container()->mainContext();
    const Date newest = dateNow();
    if (groups) {
      bench::insertChat(context, 0, perChat, newest - std::chrono::hours(chats + 1));
      for (std::size_t i = 0; i < chats; ++i) {
        bench::insertGroup(context, i, i + 1 == chats ? perChat : 20,
                           newest - std::chrono::hours(chats - i));
      }
    } else {
      for (std::size_t i = 0; i < chats; ++i) {
        bench::insertChat(context, i, perChat, newest - std::chrono::hours(chats - i));
      }
    }
    context.save();
    store.flush();
    if (store.isWriteFailing()) {
      std::fputs("the store could not be written\n", stderr);
      return 1;
    }
  }

  UserDefaults defaults(UserDefaults::standardFile());
  AppSettings settings(defaults);
  settings.setHasChosenPrivacy(true);
  settings.setDnsMode(AppSettings::DNSMode::off);
  settings.setAutoReplaceRelays(false);
  settings.setRelays({"ws://127.0.0.1:9"});
  settings.setFileServers({"http://127.0.0.1:9"});
  // This version opened the store last: a launch makes no copy of it first.
  defaults.set(databaseLastOpenedByKey, appVersionString());

  if (argc == 4 && !groups) {
    vault.setPassphrase(std::string(argv[3]));
  }
  StorageKey::install({});
  std::printf("%zu %s of %zu messages in %s\n", chats, groups ? "groups" : "chats", perChat,
              support.c_str());
  return 0;
}
