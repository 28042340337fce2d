#pragma once

// The shared rules of the coded JSON forms: UUIDs as upper-case hyphenated text (either case
// read), bytes as standard Base64 with padding, dates as seconds since 1970, optional members left
// out when empty and read as empty when missing or null, unknown keys ignored, and tagged unions
// as an object with exactly one case member. Every reader throws DecodingError (the crypto
// core's, shared by every coded form).

#include <QUuid>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/JsonCoding.hpp"  // DecodingError
#include "platform/Bytes.hpp"
#include "protocol/Date.hpp"

namespace ruvo::wire {

using Json = nlohmann::json;

// Takes a UUID; returns its 36-character upper-case hyphenated text.
std::string uuidText(const QUuid& uuid);
// Takes text; returns the UUID it spells in the 36-character hyphenated form (either case), or
// nothing for any other text.
std::optional<QUuid> uuidFromText(std::string_view text);

// Takes a JSON value; returns it when it is an object; throws DecodingError otherwise.
const Json& requireObject(const Json& value, std::string_view context);
// Takes an object and a key; returns the member, or nullptr when it is missing or null.
const Json* optionalMember(const Json& object, const char* key);
// Takes an object and a key; returns the member; throws DecodingError when missing or null.
const Json& requiredMember(const Json& object, const char* key);

// Value readers: take a JSON value and the key it was found under (for the error text); return
// the value; throw DecodingError for another JSON type or a badly formed text.
std::string readString(const Json& value, const char* key);
std::int64_t readInt64(const Json& value, const char* key);
std::uint32_t readUInt32(const Json& value, const char* key);
bool readBool(const Json& value, const char* key);
Date readDate(const Json& value, const char* key);
QUuid readUuid(const Json& value, const char* key);
Bytes readBytes(const Json& value, const char* key);
std::vector<std::string> readStringList(const Json& value, const char* key);
std::vector<QUuid> readUuidList(const Json& value, const char* key);
const Json& readArray(const Json& value, const char* key);

// Writers of the same encodings.
Json uuidJson(const QUuid& uuid);
Json bytesJson(ByteView bytes);
Json dateJson(Date date);
Json uuidListJson(const std::vector<QUuid>& uuids);

// Reads a required member with `read`; see requiredMember for the errors.
template <typename Reader>
decltype(auto) required(const Json& object, const char* key, Reader read) {
  return read(requiredMember(object, key), key);
}

// Reads an optional member with `read`: nothing when missing or null.
template <typename Reader>
auto optional(const Json& object, const char* key, Reader read)
    -> std::optional<decltype(read(object, key))> {
  const Json* member = optionalMember(object, key);
  if (member == nullptr) return std::nullopt;
  return read(*member, key);
}

// Writes `value` under `key` when it holds one, through `write`.
template <typename T, typename Writer>
void putOptional(Json& object, const char* key, const std::optional<T>& value, Writer write) {
  if (value) object[key] = write(*value);
}

// The one member of a tagged union: its position in `caseNames` and its value object.
struct UnionCase {
  std::size_t index;
  const Json* value;
};

// Takes the JSON of a tagged union and its case names; returns the case present. Keys that are
// not case names are ignored. Throws DecodingError "Invalid number of keys found, expected one."
// unless exactly one case name is present, and DecodingError when the top level or the case's
// value is not an object.
UnionCase readUnionCase(const Json& value, std::span<const std::string_view> caseNames);

// Takes UTF-8 JSON text; returns the parsed value; throws DecodingError when it is not JSON.
Json parse(std::string_view text);
// Takes a JSON value; returns its compact UTF-8 text (invalid UTF-8 replaced by U+FFFD).
std::string dump(const Json& value);

}  // namespace ruvo::wire
