#include "messenger/UserDefaults.hpp"

#include <QStandardPaths>
#include <nlohmann/json.hpp>
#include <string_view>

#include "crypto/Base64.hpp"
#include "platform/PrivateFolder.hpp"
#include "store/AtomicFile.hpp"

namespace ruvo {

namespace {

using Json = nlohmann::json;

// Each entry is a one-member object whose name is the value's type: {"integer": 15}.
constexpr std::string_view textTag = "string";
constexpr std::string_view listTag = "strings";
constexpr std::string_view integerTag = "integer";
constexpr std::string_view booleanTag = "boolean";
constexpr std::string_view dataTag = "data";

std::optional<UserDefaults::Value> decodeEntry(const Json& entry) {
  if (!entry.is_object() || entry.size() != 1) return std::nullopt;
  // Through the object's own iterator: a binding to `*items().begin()` would outlive the proxy.
  const auto only = entry.begin();
  const std::string& tag = only.key();
  const Json& value = only.value();
  if (tag == textTag && value.is_string()) return value.get<std::string>();
  if (tag == integerTag && value.is_number_integer()) return value.get<std::int64_t>();
  if (tag == booleanTag && value.is_boolean()) return value.get<bool>();
  if (tag == listTag && value.is_array()) {
    UserDefaults::Strings list;
    for (const auto& item : value) {
      if (!item.is_string()) return std::nullopt;
      list.push_back(item.get<std::string>());
    }
    return list;
  }
  if (tag == dataTag && value.is_string()) {
    auto bytes = base64Decode(value.get<std::string>());
    if (bytes) return std::move(*bytes);
  }
  return std::nullopt;
}

Json encodeEntry(const UserDefaults::Value& value) {
  return std::visit(
      [](const auto& v) -> Json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) return {{textTag, v}};
        if constexpr (std::is_same_v<T, UserDefaults::Strings>) return {{listTag, v}};
        if constexpr (std::is_same_v<T, std::int64_t>) return {{integerTag, v}};
        if constexpr (std::is_same_v<T, bool>) return {{booleanTag, v}};
        if constexpr (std::is_same_v<T, Bytes>) return {{dataTag, base64Encode(v)}};
      },
      value);
}

template <typename T>
std::optional<T> typed(const std::map<std::string, UserDefaults::Value>& values,
                       const std::string& key) {
  auto found = values.find(key);
  if (found == values.end()) return std::nullopt;
  if (const T* value = std::get_if<T>(&found->second)) return *value;
  return std::nullopt;
}

}  // namespace

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {
  std::optional<Bytes> bytes;
  try {
    bytes = readFileIfPresent(file_);
  } catch (const std::filesystem::filesystem_error&) {
    return;
  }
  if (!bytes) return;
  Json root = Json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (!root.is_object()) return;
  for (const auto& [key, entry] : root.items()) {
    if (auto value = decodeEntry(entry)) values_.emplace(key, std::move(*value));
  }
}

std::filesystem::path UserDefaults::standardFile() {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
  return std::filesystem::path(folder.toStdString()) / "settings.json";
}

std::optional<UserDefaults::Value> UserDefaults::object(const std::string& key) const {
  auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
  return typed<std::string>(values_, key);
}

std::optional<UserDefaults::Strings> UserDefaults::strings(const std::string& key) const {
  return typed<Strings>(values_, key);
}

std::int64_t UserDefaults::integer(const std::string& key) const {
  return optionalInteger(key).value_or(0);
}

std::optional<std::int64_t> UserDefaults::optionalInteger(const std::string& key) const {
  return typed<std::int64_t>(values_, key);
}

std::optional<bool> UserDefaults::optionalBoolean(const std::string& key) const {
  return typed<bool>(values_, key);
}

std::optional<Bytes> UserDefaults::data(const std::string& key) const {
  return typed<Bytes>(values_, key);
}

void UserDefaults::set(const std::string& key, Value value) {
  values_.insert_or_assign(key, std::move(value));
  write();
}

void UserDefaults::setAll(const std::map<std::string, Value>& entries) {
  for (const auto& [key, value] : entries) values_.insert_or_assign(key, value);
  write();
}

void UserDefaults::remove(const std::string& key) {
  values_.erase(key);
  write();
}

bool UserDefaults::removeAll() noexcept {
  values_.clear();
  std::error_code error;
  std::filesystem::remove(file_, error);
  return !error;
}

void UserDefaults::write() const {
  Json root = Json::object();
  for (const auto& [key, value] : values_) root[key] = encodeEntry(value);
  const std::string text = root.dump();
  if (!file_.parent_path().empty()) platform::makePrivateFolder(file_.parent_path());
  writeFileAtomically(file_,
                      ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace ruvo
