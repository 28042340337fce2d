#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/crypto/PlatformCrypto.hpp"

namespace ruvo {

// The app's identifier: the keyring service of the vault and the prefix of its other names.
inline constexpr const char* bundleIdentifier = "org.ruvo.Ruvo";

// True when the process runs as a test host: its environment holds XCTestConfigurationFilePath
// (any value). Computed once per process; never throws.
bool isRunningTests();

// Takes the storage key; returns the key of the encrypted store files (HKDF-SHA256, no salt,
// info "Tavelo/store", 32 bytes).
platform::SymmetricKey deriveStoreKey(const platform::SymmetricKey& storageKey);

// The app-owned temporary folder: "ruvo" under $XDG_RUNTIME_DIR (else under the cache folder),
// made 0700 on first use. Throws std::filesystem::filesystem_error when it cannot be made or is
// not a private folder of this user.
std::filesystem::path temporaryDirectory();

// Takes a prefix; removes entries of the temporary folder named prefix + "-" + anything that are
// older than an hour, and returns a fresh path prefix + "-" + a new UUID there (not created).
// Throws as temporaryDirectory.
std::filesystem::path makeTemporaryDirectory(const std::string& prefix);
// As above, in the folder `root` and with `now` as the current time (for tests); never throws.
std::filesystem::path makeTemporaryDirectory(const std::string& prefix,
                                             const std::filesystem::path& root,
                                             std::chrono::system_clock::time_point now);

}  // namespace ruvo
