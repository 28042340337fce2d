/*
 * Reads a property list with libplist and copies what the user defaults can hold into a map. The
 * parsed tree is owned by one root pointer; the nodes under it are borrowed and go with it, so
 * values are copied out while the root lives. An unsupported value costs its own entry, not the
 * whole list.
 */
#include "backup/SettingsPropertyList.hpp"

#include <plist/plist.h>

#include <limits>
#include <memory>

namespace ruvo::Backup {
namespace {

struct PlistFree {
  void operator()(void* node) const { plist_free(node); }
};
using PlistNode = std::unique_ptr<void, PlistFree>;

std::string textOf(plist_t node) {
  std::uint64_t length = 0;
  // Copied by length, so a text with a zero byte inside is kept whole.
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
      // A stored -1 arrives as 18446744073709551615 and becomes -1 again.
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
        // One item that is not a text rejects the whole array; an empty array passes as an empty
        // list.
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
  // The library takes a 32-bit length, and a larger size would be cut by the cast below.
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) throw SettingsListError();
  plist_t parsed = nullptr;
  plist_from_memory(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<std::uint32_t>(bytes.size()), &parsed);
  const PlistNode root(parsed);
  if (!root) throw SettingsListError();
  if (plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
  std::map<std::string, UserDefaults::Value> entries;
  plist_dict_iter iterator = nullptr;
  plist_dict_new_iter(root.get(), &iterator);
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(root.get(), iterator, &key, &value);
    // A null key marks the end of the dictionary.
    if (!key) break;
    const std::string name(key);
    // The library allocates the key for the caller, unlike the value, which still belongs to the
    // tree.
    std::free(key);
    if (auto held = valueOf(value)) entries.emplace(name, std::move(*held));
  }
  std::free(iterator);
  return entries;
}

}  // namespace ruvo::Backup
