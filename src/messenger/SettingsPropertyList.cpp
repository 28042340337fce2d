#include "messenger/SettingsPropertyList.hpp"

#include <plist/plist.h>

#include <cstdlib>
#include <limits>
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

namespace Backup {
namespace {

std::string textOf(plist_t node) {
  std::uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  return text ? std::string(text, static_cast<std::size_t>(length)) : std::string();
}

std::optional<UserDefaults::Value> valueOf(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_STRING:
      return textOf(node);
    case PLIST_BOOLEAN: {
      std::uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return value != 0;
    }
    case PLIST_UINT: {
      // Binary lists keep integers as signed 64-bit numbers; this library hands out their bits.
      std::uint64_t value = 0;
      plist_get_uint_val(node, &value);
      return static_cast<std::int64_t>(value);
    }
    case PLIST_DATA: {
      std::uint64_t length = 0;
      const char* data = plist_get_data_ptr(node, &length);
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
      return data ? Bytes(bytes, bytes + length) : Bytes();
    }
    case PLIST_ARRAY: {
      UserDefaults::Strings texts;
      const std::uint32_t count = plist_array_get_size(node);
      for (std::uint32_t n = 0; n < count; ++n) {
        const plist_t item = plist_array_get_item(node, n);
        if (plist_get_node_type(item) != PLIST_STRING) return std::nullopt;
        texts.push_back(textOf(item));
      }
      return texts;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<std::map<std::string, UserDefaults::Value>> readSettingsList(ByteView bytes) {
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) throw SettingsListError();
  plist_t parsed = nullptr;
  plist_from_memory(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<std::uint32_t>(bytes.size()), &parsed);
  const Node root(parsed);
  if (!root) throw SettingsListError();
  if (plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
  std::map<std::string, UserDefaults::Value> entries;
  plist_dict_iter iterator = nullptr;
  plist_dict_new_iter(root.get(), &iterator);
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(root.get(), iterator, &key, &value);
    if (!key) break;
    const std::string name(key);
    std::free(key);
    if (auto held = valueOf(value)) entries.emplace(name, std::move(*held));
  }
  std::free(iterator);
  return entries;
}

}  // namespace Backup

}  // namespace ruvo
