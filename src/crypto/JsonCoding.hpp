#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Bytes.hpp"

namespace ruvo {

// The reader's error for stored or received JSON: a required key missing, a value of the wrong
// type or out of range, or Base64 that does not decode.
class DecodingError : public std::runtime_error {
 public:
  explicit DecodingError(const std::string& what) : std::runtime_error(what) {}
};

// Small typed readers over one JSON object; each throws DecodingError as described above.
namespace coding {

// Takes an object and a key; returns the object's member, throws when it is missing or null.
const nlohmann::json& require(const nlohmann::json& object, const char* key);
// Takes an object and a key; returns the member, or nothing when it is missing or null.
const nlohmann::json* optional(const nlohmann::json& object, const char* key);

// Takes a JSON value; returns the bytes of its Base64 text; throws for another type or bad Base64.
Bytes toBytes(const nlohmann::json& value);
// Takes a JSON value; returns it as an integer within the type's range; throws otherwise.
std::uint32_t toUInt32(const nlohmann::json& value);
std::int64_t toInt64(const nlohmann::json& value);
bool toBool(const nlohmann::json& value);
std::string toString(const nlohmann::json& value);

// Takes bytes; returns their Base64 JSON string.
nlohmann::json fromBytes(ByteView bytes);

// Takes an object and a key; reads a required member of the given kind.
inline Bytes requireBytes(const nlohmann::json& o, const char* k) { return toBytes(require(o, k)); }
inline std::uint32_t requireUInt32(const nlohmann::json& o, const char* k) {
  return toUInt32(require(o, k));
}
inline std::int64_t requireInt64(const nlohmann::json& o, const char* k) {
  return toInt64(require(o, k));
}
// Takes an object and a key; returns the member's bytes, or nothing when it is missing or null.
std::optional<Bytes> optionalBytes(const nlohmann::json& o, const char* k);
// Takes an object, a key and a fallback; returns the member's flag, or the fallback when missing.
bool boolOr(const nlohmann::json& o, const char* k, bool fallback);
// Takes an object, a key and a fallback; returns the member's number, or the fallback when missing.
std::uint32_t uint32Or(const nlohmann::json& o, const char* k, std::uint32_t fallback);

// Takes text; returns it as a JSON string literal (quotes, backslashes and control characters
// escaped).
std::string quoted(std::string_view text);

// Writes one compact JSON object straight to text, without building a document first: the hot
// path of the stored states. Members come out sorted by key, exactly as nlohmann's dump() orders
// them, so both writers give the same bytes.
class ObjectText {
 public:
  // Each takes a key (a literal that outlives the writer) and a value, and adds that member.
  void bytes(std::string_view key, ByteView value);
  void number(std::string_view key, std::int64_t value);
  void boolean(std::string_view key, bool value);
  // Takes a key and a value that is already JSON text.
  void json(std::string_view key, std::string value);
  // Takes nothing; returns the object's text.
  std::string finish();

 private:
  std::vector<std::pair<std::string_view, std::string>> members_;
};

}  // namespace coding

}  // namespace ruvo
