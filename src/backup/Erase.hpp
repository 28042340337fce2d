#pragma once

#include <QCoroTask>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ruvo {

class EncryptedStore;
class Keychain;
class Messenger;
class UserDefaults;
class VaultCore;

namespace platform {
class SecretServiceLock;
}

namespace Erase {

// The refusal when the keyring's items cannot be reached, so could not be erased.
inline constexpr const char* unlockKeyringFirstText = "Unlock your keyring first";

// What erasing could not remove. Erasing goes on past every failure; this says what stays.
struct Report {
  std::vector<std::string> keyringItemsLeft;  // the vault's accounts whose item may still exist
  bool checkFileLeft = false;
  std::vector<std::filesystem::path> itemsLeft;  // entries of the emptied folders still there
  bool settingsFileLeft = false;

  bool complete() const noexcept {
    return keyringItemsLeft.empty() && !checkFileLeft && itemsLeft.empty() && !settingsFileLeft;
  }
  // Takes nothing; returns one line telling what remains ("" when nothing does).
  std::string summary() const;
};

// What eraseAllData erases.
struct Targets {
  VaultCore* vault = nullptr;                  // its keys and check file
  UserDefaults* defaults = nullptr;            // every key, then its file
  std::vector<std::filesystem::path> folders;  // emptied, in order; see mayEmpty
  // Each closes what this process posted to the desktop (the notifier's posted notifications).
  std::vector<std::function<void()>> closeNotifications;
};

// Takes nothing; returns the app's folders whose contents erasing removes, in order: the data
// folder (store, files, Tor state, "Backups", "Set Aside", the vault's check file), the cache
// folder (Tor's cache), the config folder (the settings file) and the runtime folder
// (temporaryDirectory). A folder that cannot be named is left out. Never throws.
std::vector<std::filesystem::path> appDataFolders();

// Takes a folder and the runtime folder; returns true when the folder is the app's own: an
// absolute path ending in the organisation and application names (both set), or the runtime
// folder itself. A bare base folder (what Qt gives when the names are missing) never is.
bool mayEmpty(const std::filesystem::path& folder, const std::filesystem::path& runtimeFolder);

// Takes a path and the folders erasing empties (Targets::folders); returns true when the path is
// one of them or lies below one, so that erasing would remove what is written there. Real paths
// are compared: symbolic links along the path are followed (its last part too, also one that
// points at nothing yet, as opening it would create its target), and so are the folders'; a path
// that does not exist yet is judged by the folder it would be made in, and a folder reached by
// another name (a bind mount) is recognised by its identity. Never throws beyond allocation.
bool wouldErase(const std::filesystem::path& path,
                const std::vector<std::filesystem::path>& folders);

// Takes folders; removes every entry of each, hidden ones included, with everything below it.
// A folder that cannot be listed is passed over and a failed removal does not stop the rest;
// the folders themselves stay. Returns the entries still there. Never throws beyond allocation.
std::vector<std::filesystem::path> emptyFolders(const std::vector<std::filesystem::path>& folders);

// Takes what to erase; erases the vault's keys and check file, empties the folders that
// mayEmpty allows, removes every settings key and the settings file, and closes the posted
// notifications. Main thread; never fails; returns what stays.
Report eraseAllData(const Targets& targets);

// Takes a keychain; returns true when the keyring can say of every vault item whether it
// exists, so that erasing can remove them: false while it is locked or unreachable. Never throws.
bool keyringReachable(const Keychain& keychain);

// Takes a keychain, the keyring's lock watch (null: none to ask) and how long the user may take
// to answer the keyring's prompt; when the items cannot be reached, asks the keyring to unlock
// and waits for that or the time limit. Returns whether the items can be reached now.
QCoro::Task<bool> unlockKeyring(const Keychain& keychain, platform::SecretServiceLock* lock,
                                std::chrono::milliseconds patience);

// What erasing everything came to: refused (nothing erased), or erased with what stays.
struct Outcome {
  std::string refusal;  // user-facing; empty when erased
  Report report;
};

// Takes the messenger, its store (or null), what to erase, the lock watch and the unlock
// patience; the steps of "Erase and Quit" short of quitting: refuses with
// unlockKeyringFirstText when the keyring stays out of reach, else stops the messenger, stops Tor
// and its transports and waits for their processes to end (they write into the folders),
// closes the store and erases. Never throws.
QCoro::Task<Outcome> eraseEverything(Messenger& messenger, EncryptedStore* store, Targets targets,
                                     platform::SecretServiceLock* lock,
                                     std::chrono::milliseconds patience);

// Takes nothing; ends the process at once with exit status 0, without the application's orderly
// termination: no exit handler, destructor or quit observer runs. The settings are written on
// every change, so nothing is left to write but standard output's buffer, flushed first.
[[noreturn]] void quitNow();

}  // namespace Erase
}  // namespace ruvo
