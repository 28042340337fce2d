#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "backup/Erase.hpp"
#include "messenger/UserDefaults.hpp"
#include "platform/keyring/Keyring.hpp"
#include "store/VaultCore.hpp"

namespace ruvo::test {

namespace fs = std::filesystem;

inline void writeFile(const fs::path& path, const std::string& text = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

inline std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The app's folders under a scratch home, named as the app names them, and its settings file.
// The vault, over the keyring a suite uses, is the suite's.
class ScratchHome : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [variable, name] : {std::pair{"XDG_DATA_HOME", "data"},
                                         {"XDG_CONFIG_HOME", "config"},
                                         {"XDG_CACHE_HOME", "cache"},
                                         {"XDG_RUNTIME_DIR", "run"}}) {
      fs::create_directories(root() / name);
      ::setenv(variable, (root() / name).c_str(), 1);
    }
    fs::permissions(root() / "run", fs::perms::owner_all, fs::perm_options::replace);
    QCoreApplication::setOrganizationName("Ruvo");
    QCoreApplication::setApplicationName("Ruvo");
    defaults = std::make_unique<UserDefaults>(UserDefaults::standardFile());
  }
  void TearDown() override {
    // Whatever a test left unremovable goes with the scratch home.
    for (auto it = fs::recursive_directory_iterator(root());
         it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_directory() && !it->is_symlink()) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add);
      }
    }
  }

  fs::path root() const { return fs::path(home.path().toStdString()); }
  fs::path appData() const { return root() / "data" / "Ruvo" / "Ruvo"; }
  fs::path cache() const { return root() / "cache" / "Ruvo" / "Ruvo"; }
  fs::path config() const { return root() / "config" / "Ruvo" / "Ruvo"; }
  fs::path runtime() const { return root() / "run" / "ruvo"; }

  // Takes the keyring; makes the vault over it, with its check file in the data folder.
  void makeVault(std::shared_ptr<platform::Keyring> keyring) {
    vault = std::make_unique<VaultCore>(Keychain("org.ruvo.Ruvo.tests", std::move(keyring)),
                                        appData() / "Ruvo-vault-check", [] { return false; });
  }

  // Fills every folder and the settings as a used installation does.
  void fillFolders() {
    writeFile(appData() / "Ruvo-vault-check");
    writeFile(appData() / "Store" / "state.box");
    writeFile(appData() / "Files" / "A.blob");
    writeFile(appData() / "Tor" / "state");
    writeFile(appData() / "Backups" / "Before 1.0 (1) 2026-12-01T100000" / "Store" / "state.box");
    writeFile(appData() / "Set Aside" / "2026-12-02T100000" / "Store" / "0.box");
    writeFile(appData() / ".ruvo.lock");
    writeFile(cache() / "Tor" / "cached-microdescs");
    writeFile(cache() / "qmlcache" / "Main.qmlc");
    defaults->set("displayName", std::string("Ada"));
    writeFile(config() / ".hidden");
    writeFile(runtime() / "RuvoOpen" / "A" / "photo.jpg");
  }

  Erase::Targets targets() {
    return {vault.get(), defaults.get(), Erase::appDataFolders(), {[this] { ++closed; }}};
  }

  QTemporaryDir home;
  std::unique_ptr<VaultCore> vault;
  std::unique_ptr<UserDefaults> defaults;
  int closed = 0;
};

}  // namespace ruvo::test
