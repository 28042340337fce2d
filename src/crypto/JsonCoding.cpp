#include "crypto/JsonCoding.hpp"

#include <algorithm>
#include <limits>

#include "crypto/Base64.hpp"

namespace ruvo::coding {

const nlohmann::json& require(const nlohmann::json& object, const char* key) {
  const nlohmann::json* value = optional(object, key);
  if (value == nullptr) throw DecodingError(std::string("missing key \"") + key + "\"");
  return *value;
}

const nlohmann::json* optional(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) throw DecodingError("expected an object");
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

Bytes toBytes(const nlohmann::json& value) {
  if (!value.is_string()) throw DecodingError("expected Base64 text");
  std::optional<Bytes> bytes = base64Decode(value.get_ref<const std::string&>());
  if (!bytes) throw DecodingError("invalid Base64");
  return std::move(*bytes);
}

std::uint32_t toUInt32(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(v);
  } else if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v >= 0 && v <= std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
      return static_cast<std::uint32_t>(v);
    }
  }
  throw DecodingError("expected an unsigned 32-bit number");
}

std::int64_t toInt64(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(v);
    }
  } else if (value.is_number_integer()) {
    return value.get<std::int64_t>();
  }
  throw DecodingError("expected a signed 64-bit number");
}

bool toBool(const nlohmann::json& value) {
  if (!value.is_boolean()) throw DecodingError("expected true or false");
  return value.get<bool>();
}

std::string toString(const nlohmann::json& value) {
  if (!value.is_string()) throw DecodingError("expected text");
  return value.get<std::string>();
}

nlohmann::json fromBytes(ByteView bytes) { return base64Encode(bytes); }

std::optional<Bytes> optionalBytes(const nlohmann::json& o, const char* k) {
  const nlohmann::json* value = optional(o, k);
  if (value == nullptr) return std::nullopt;
  return toBytes(*value);
}

bool boolOr(const nlohmann::json& o, const char* k, bool fallback) {
  const nlohmann::json* value = optional(o, k);
  return value == nullptr ? fallback : toBool(*value);
}

std::uint32_t uint32Or(const nlohmann::json& o, const char* k, std::uint32_t fallback) {
  const nlohmann::json* value = optional(o, k);
  return value == nullptr ? fallback : toUInt32(*value);
}

std::string quoted(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (u < 0x20) {
      const char* shortForm = c == '\b'   ? "\\b"
                              : c == '\f' ? "\\f"
                              : c == '\n' ? "\\n"
                              : c == '\r' ? "\\r"
                              : c == '\t' ? "\\t"
                                          : nullptr;
      if (shortForm != nullptr) {
        out.append(shortForm);
        continue;
      }
      out.append("\\u00");
      out.push_back(hex[u >> 4]);
      out.push_back(hex[u & 0x0F]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

void ObjectText::bytes(std::string_view key, ByteView value) {
  const std::string encoded = base64Encode(value);
  std::string text;
  text.reserve(encoded.size() + 2);
  text.push_back('"');
  text.append(encoded);
  text.push_back('"');
  members_.emplace_back(key, std::move(text));
}

void ObjectText::number(std::string_view key, std::int64_t value) {
  members_.emplace_back(key, std::to_string(value));
}

void ObjectText::boolean(std::string_view key, bool value) {
  members_.emplace_back(key, value ? "true" : "false");
}

void ObjectText::json(std::string_view key, std::string value) {
  members_.emplace_back(key, std::move(value));
}

std::string ObjectText::finish() {
  std::sort(members_.begin(), members_.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::size_t size = 2;
  for (const auto& [key, value] : members_) size += key.size() + value.size() + 4;
  std::string out;
  out.reserve(size);
  out.push_back('{');
  for (const auto& [key, value] : members_) {
    if (out.size() > 1) out.push_back(',');
    out.push_back('"');
    out.append(key);
    out.append("\":");
    out.append(value);
  }
  out.push_back('}');
  members_.clear();
  return out;
}

}  // namespace ruvo::coding
