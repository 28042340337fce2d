#include "backup/Erase.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCoroSignal>
#include <QStandardPaths>
#include <cstdio>
#include <system_error>

#include "messenger/Messenger.hpp"
#include "messenger/UserDefaults.hpp"
#include "platform/crypto/PlatformCrypto.hpp"
#include "platform/keyring/Keyring.hpp"
#include "platform/keyring/SecretServiceLock.hpp"
#include "store/EncryptedStore.hpp"
#include "store/Keychain.hpp"
#include "store/VaultCore.hpp"
#include "store/VaultServices.hpp"

namespace ruvo::Erase {

namespace {

namespace fs = std::filesystem;

// Takes a path; returns it normalised, without a trailing separator.
fs::path normalised(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  if (normal.has_relative_path() && normal.filename().empty()) normal = normal.parent_path();
  return normal;
}

// Takes a path and the list of what stays; removes what is there with everything below it,
// going on past each failure. Returns true when nothing is left. A path that stays is listed
// when it could not be listed or all below it went, so the list names what could not be
// removed rather than the folders above it.
bool removeTree(const fs::path& path, std::vector<fs::path>& left) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (status.type() == fs::file_type::not_found) return true;
  bool listed = true;
  bool childrenGone = true;
  if (!error && status.type() == fs::file_type::directory) {
    std::vector<fs::path> children;
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
      children.push_back(it->path());
    }
    listed = !error;
    for (const fs::path& child : children) childrenGone = removeTree(child, left) && childrenGone;
  }
  if (fs::remove(path, error) && !error) return true;
  if (!listed || childrenGone) left.push_back(path);
  return false;
}

// Takes a path; returns it absolute and normalised, with every symbolic link resolved as far as
// the path exists. A link as the last part is followed even when its target is missing: opening
// the path for writing would create that target.
fs::path realPath(const fs::path& path) {
  std::error_code error;
  fs::path current = normalised(fs::absolute(path, error));
  if (error) return normalised(path);
  for (int hops = 0; hops < 40 && current.has_relative_path(); ++hops) {
    const fs::path folder = fs::weakly_canonical(current.parent_path(), error);
    if (!error) current = folder / current.filename();
    if (!fs::is_symlink(fs::symlink_status(current, error)) || error) break;
    const fs::path target = fs::read_symlink(current, error);
    if (error) break;
    current = normalised(target.is_absolute() ? target : current.parent_path() / target);
  }
  const fs::path resolved = fs::weakly_canonical(current, error);
  return error ? current : normalised(resolved);
}

// Takes two absolute normalised paths; returns whether the first is the second or below it.
bool isAtOrUnder(const fs::path& path, const fs::path& folder) {
  auto part = path.begin();
  for (const fs::path& folderPart : folder) {
    if (part == path.end() || *part != folderPart) return false;
    ++part;
  }
  return true;
}

std::string joined(const std::vector<std::string>& parts, const char* separator) {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

}  // namespace

std::string Report::summary() const {
  std::vector<std::string> parts;
  if (!keyringItemsLeft.empty()) {
    parts.push_back("the keyring items " + joined(keyringItemsLeft, ", "));
  }
  if (checkFileLeft) parts.emplace_back("the vault check file");
  if (itemsLeft.size() == 1) {
    parts.push_back(itemsLeft.front().string());
  } else if (!itemsLeft.empty()) {
    parts.push_back(std::to_string(itemsLeft.size()) + " files, among them " +
                    itemsLeft.front().string());
  }
  if (settingsFileLeft) parts.emplace_back("the settings file");
  if (parts.empty()) return {};
  return "Could not erase " + joined(parts, "; ") + ".";
}

std::vector<fs::path> appDataFolders() {
  std::vector<fs::path> folders;
  for (const auto location : {QStandardPaths::AppDataLocation, QStandardPaths::CacheLocation,
                              QStandardPaths::AppConfigLocation}) {
    const QString folder = QStandardPaths::writableLocation(location);
    if (!folder.isEmpty()) folders.emplace_back(folder.toStdString());
  }
  try {
    folders.push_back(temporaryDirectory());
  } catch (const std::exception&) {
    // Not a private folder of this user: not ours to empty.
  }
  return folders;
}

bool mayEmpty(const fs::path& folder, const fs::path& runtimeFolder) {
  if (!folder.is_absolute()) return false;
  const fs::path normal = normalised(folder);
  if (!runtimeFolder.empty() && normal == normalised(runtimeFolder)) return true;
  const std::string organisation = QCoreApplication::organizationName().toStdString();
  const std::string application = QCoreApplication::applicationName().toStdString();
  if (organisation.empty() || application.empty()) return false;
  return normal.filename() == application && normal.parent_path().filename() == organisation &&
         normal.parent_path().has_relative_path();
}

bool wouldErase(const fs::path& path, const std::vector<fs::path>& folders) {
  const fs::path real = realPath(path);
  std::vector<std::pair<dev_t, ino_t>> identities;
  for (const fs::path& folder : folders) {
    if (folder.empty()) continue;
    if (isAtOrUnder(real, realPath(folder))) return true;
    struct stat status {};
    if (::stat(folder.c_str(), &status) == 0) identities.emplace_back(status.st_dev, status.st_ino);
  }
  // The same folder mounted at another place has another path but the same identity.
  for (fs::path above = real; above.has_relative_path(); above = above.parent_path()) {
    struct stat status {};
    if (::stat(above.c_str(), &status) != 0) continue;
    for (const auto& [device, inode] : identities) {
      if (status.st_dev == device && status.st_ino == inode) return true;
    }
  }
  return false;
}

std::vector<fs::path> emptyFolders(const std::vector<fs::path>& folders) {
  std::vector<fs::path> left;
  for (const fs::path& folder : folders) {
    std::error_code error;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      entries.push_back(it->path());
    }
    for (const fs::path& entry : entries) removeTree(entry, left);
  }
  return left;
}

Report eraseAllData(const Targets& targets) {
  Report report;
  if (targets.vault) {
    VaultCore::EraseReport keys = targets.vault->eraseKeys();
    report.keyringItemsLeft = std::move(keys.itemsLeft);
    report.checkFileLeft = keys.checkFileLeft;
  }
  fs::path runtime;
  try {
    runtime = temporaryDirectory();
  } catch (const std::exception&) {
  }
  std::vector<fs::path> folders;
  for (const fs::path& folder : targets.folders) {
    if (mayEmpty(folder, runtime)) folders.push_back(folder);
  }
  report.itemsLeft = emptyFolders(folders);
  if (targets.defaults) report.settingsFileLeft = !targets.defaults->removeAll();
  for (const auto& close : targets.closeNotifications) {
    try {
      close();
    } catch (const std::exception&) {
      // The desktop keeps what it could not be told to close.
    }
  }
  return report;
}

bool keyringReachable(const Keychain& keychain) {
  for (const char* account :
       {VaultCore::plainAccount, VaultCore::passphraseAccount, VaultCore::biometricAccount}) {
    for (const bool current : {true, false}) {
      platform::Keyring::ReadResult read =
          keychain.keyring().copyMatching(keychain.query(account, current));
      // Only whether it is there counts; the key itself is not kept.
      if (read.value) platform::secureWipe(read.value->data(), read.value->size());
      const std::int32_t status = read.status;
      if (status != platform::keyringStatus::success &&
          status != platform::keyringStatus::itemNotFound) {
        return false;
      }
    }
  }
  return true;
}

QCoro::Task<bool> unlockKeyring(const Keychain& keychain, platform::SecretServiceLock* lock,
                                std::chrono::milliseconds patience) {
  if (keyringReachable(keychain)) co_return true;
  if (!lock) co_return false;
  // Listening before asking: the answer may come before the request's own reply is handled.
  auto unlocked = qCoro(lock, &platform::SecretServiceLock::unlocked, patience);
  lock->requestUnlock();
  co_await unlocked;
  co_return keyringReachable(keychain);
}

QCoro::Task<Outcome> eraseEverything(Messenger& messenger, EncryptedStore* store, Targets targets,
                                     platform::SecretServiceLock* lock,
                                     std::chrono::milliseconds patience) {
  Outcome outcome;
  if (targets.vault) {
    const bool reachable = co_await unlockKeyring(targets.vault->keychain(), lock, patience);
    if (!reachable) {
      outcome.refusal = unlockKeyringFirstText;
      co_return outcome;
    }
  }
  messenger.stop();
  // Tor and its transports write their state and cache into the folders about to be emptied.
  co_await messenger.tor->stop();
  if (store) store->close();
  outcome.report = eraseAllData(targets);
  co_return outcome;
}

void quitNow() {
  std::fflush(nullptr);
  ::_exit(0);
}

}  // namespace ruvo::Erase
