#pragma once

#include <plist/plist.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ArchiveTestSupport.hpp"
#include "backup/BackupOperations.hpp"
#include "store/EncryptedStore.hpp"
#include "store/VaultServices.hpp"

namespace ruvo::test {

// A property-list value of the kinds the tests put into a settings list.
using ListValue =
    std::variant<std::string, std::vector<std::string>, std::int64_t, bool, Bytes, double>;

// Takes entries; returns them as a binary property list holding one dictionary.
inline Bytes settingsList(const std::vector<std::pair<std::string, ListValue>>& entries) {
  plist_t dict = plist_new_dict();
  for (const auto& [key, value] : entries) {
    plist_t node = std::visit(
        [](const auto& held) -> plist_t {
          using T = std::decay_t<decltype(held)>;
          if constexpr (std::is_same_v<T, std::string>) {
            return plist_new_string(held.c_str());
          } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
            plist_t array = plist_new_array();
            for (const auto& text : held)
              plist_array_append_item(array, plist_new_string(text.c_str()));
            return array;
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            return plist_new_uint(static_cast<std::uint64_t>(held));
          } else if constexpr (std::is_same_v<T, bool>) {
            return plist_new_bool(held ? 1 : 0);
          } else if constexpr (std::is_same_v<T, Bytes>) {
            return plist_new_data(reinterpret_cast<const char*>(held.data()), held.size());
          } else {
            return plist_new_real(held);
          }
        },
        value);
    plist_dict_set_item(dict, key.c_str(), node);
  }
  char* binary = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(dict, &binary, &length);
  Bytes out(reinterpret_cast<const std::uint8_t*>(binary),
            reinterpret_cast<const std::uint8_t*>(binary) + length);
  std::free(binary);
  plist_free(dict);
  return out;
}

// An installation's data as a backup sees it: a store under the key's store key, a files folder
// with allowed and stray names, and the contents that point at them.
struct BackupSource {
  explicit BackupSource(const std::filesystem::path& root, std::uint8_t keyFill = 0x33)
      : vaultKey(Bytes(32, keyFill)) {
    EncryptedStore::writeAll({}, {}, StatePayload{}, root / "Store", deriveStoreKey(vaultKey));
    std::filesystem::create_directories(root / "Files");
    contents = {vaultKey, settingsList({{"displayName", std::string("Ana")}}), root / "Store",
                root / "Files", "2.0 (15)"};
  }
  // Takes a file name and its size; puts a patterned file of that size into the files folder.
  void addFile(const std::string& name, std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
      bytes[i] = static_cast<std::uint8_t>(i * 7 + name.size());
    writeBytes(contents.filesFolder / name, bytes);
  }

  platform::SymmetricKey vaultKey;
  Backup::Contents contents;
};

inline const std::string blobName = "0F8FAD5B-D9CB-469F-A165-70867728950E.blob";
inline const std::string partName = "0f8fad5b-d9cb-469f-a165-70867728950f.part3";

}  // namespace ruvo::test
