#pragma once

#include <filesystem>
#include <string>

#include "platform/Bytes.hpp"
#include "platform/crypto/PlatformCrypto.hpp"

namespace ruvo::Backup {

// Everything a backup archive holds, as the messenger hands it over once it has come to rest: the
// storage key (wiped when the value goes), the settings as a binary property list, and the two
// folders whose files are copied.
struct Contents {
  platform::SymmetricKey vaultKey;
  Bytes settings;
  std::filesystem::path storeFolder;
  std::filesystem::path filesFolder;
  std::string appVersion;
};

}  // namespace ruvo::Backup
