#include "messenger/SettingsPropertyList.hpp"

#include <plist/plist.h>

#include <memory>
#include <stdexcept>
#include <type_traits>

namespace ruvo {

namespace {

struct FreeNode {
  void operator()(void* node) const noexcept { plist_free(static_cast<plist_t>(node)); }
};
using Node = std::unique_ptr<void, FreeNode>;

plist_t nodeOf(const UserDefaults::Value& value) {
  return std::visit(
      [](const auto& held) -> plist_t {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return plist_new_string(held.c_str());
        } else if constexpr (std::is_same_v<T, UserDefaults::Strings>) {
          plist_t array = plist_new_array();
          for (const std::string& text : held) {
            plist_array_append_item(array, plist_new_string(text.c_str()));
          }
          return array;
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          // Written as eight bytes, which the format reads as a signed integer.
          return plist_new_uint(static_cast<std::uint64_t>(held));
        } else if constexpr (std::is_same_v<T, bool>) {
          return plist_new_bool(held ? 1 : 0);
        } else {
          return plist_new_data(reinterpret_cast<const char*>(held.data()), held.size());
        }
      },
      value);
}

}  // namespace

Bytes binaryPropertyList(const std::map<std::string, UserDefaults::Value>& entries) {
  Node dictionary(plist_new_dict());
  for (const auto& [key, value] : entries) {
    plist_dict_set_item(static_cast<plist_t>(dictionary.get()), key.c_str(), nodeOf(value));
  }
  char* bytes = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(static_cast<plist_t>(dictionary.get()), &bytes, &length);
  if (bytes == nullptr) throw std::runtime_error("The settings could not be written.");
  Bytes written(reinterpret_cast<const std::uint8_t*>(bytes),
                reinterpret_cast<const std::uint8_t*>(bytes) + length);
  plist_to_bin_free(bytes);
  return written;
}

}  // namespace ruvo
