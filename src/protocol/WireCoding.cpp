#include "protocol/WireCoding.hpp"

#include <cmath>
#include <limits>

#include "crypto/Base64.hpp"

namespace ruvo::wire {

namespace {

[[noreturn]] void typeMismatch(const char* key, const char* expected) {
  throw DecodingError(std::string("Expected ") + expected + " for key \"" + key + "\".");
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::string uuidText(const QUuid& uuid) {
  // Written digit by digit: every record, label and cache key names its UUIDs, and going through
  // QString and its case mapping cost more than the rest of a short record's encoding.
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text(36, '-');
  std::size_t at = 0;
  const auto put = [&](std::uint64_t value, int count) {
    for (int shift = 4 * (count - 1); shift >= 0; shift -= 4) {
      text[at++] = digits[(value >> shift) & 0xF];
    }
  };
  put(uuid.data1, 8);
  ++at;
  put(uuid.data2, 4);
  ++at;
  put(uuid.data3, 4);
  ++at;
  put(uuid.data4[0], 2);
  put(uuid.data4[1], 2);
  ++at;
  for (const uchar byte :
       {uuid.data4[2], uuid.data4[3], uuid.data4[4], uuid.data4[5], uuid.data4[6], uuid.data4[7]}) {
    put(byte, 2);
  }
  return text;
}

std::optional<QUuid> uuidFromText(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !isHex(text[i])) return std::nullopt;
  }
  return QUuid::fromString(QLatin1String(text.data(), static_cast<qsizetype>(text.size())));
}

const Json& requireObject(const Json& value, std::string_view context) {
  if (!value.is_object()) {
    throw DecodingError("Expected an object for " + std::string(context) + ".");
  }
  return value;
}

const Json* optionalMember(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

const Json& requiredMember(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) {
    throw DecodingError(std::string("No value associated with key \"") + key + "\".");
  }
  if (found->is_null()) {
    throw DecodingError(std::string("Expected a value for key \"") + key + "\" but found null.");
  }
  return *found;
}

std::string readString(const Json& value, const char* key) {
  if (!value.is_string()) typeMismatch(key, "a string");
  return value.get<std::string>();
}

std::int64_t readInt64(const Json& value, const char* key) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto unsignedValue = value.get<std::uint64_t>();
    if (unsignedValue <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(unsignedValue);
    }
  }
  typeMismatch(key, "a 64-bit integer");
}

std::uint32_t readUInt32(const Json& value, const char* key) {
  if (value.is_number_unsigned()) {
    const auto unsignedValue = value.get<std::uint64_t>();
    if (unsignedValue <= std::numeric_limits<std::uint32_t>::max()) {
      return static_cast<std::uint32_t>(unsignedValue);
    }
  }
  typeMismatch(key, "an unsigned 32-bit integer");
}

bool readBool(const Json& value, const char* key) {
  if (!value.is_boolean()) typeMismatch(key, "a Boolean");
  return value.get<bool>();
}

Date readDate(const Json& value, const char* key) {
  if (!value.is_number()) typeMismatch(key, "a number of seconds");
  const double seconds = value.get<double>();
  if (!std::isfinite(seconds)) typeMismatch(key, "a finite number of seconds");
  return dateFromSecondsSince1970(seconds);
}

QUuid readUuid(const Json& value, const char* key) {
  const std::string text = readString(value, key);
  const std::optional<QUuid> uuid = uuidFromText(text);
  if (!uuid) {
    throw DecodingError(
        std::string("Attempted to decode UUID from invalid UUID string for key \"") + key + "\".");
  }
  return *uuid;
}

Bytes readBytes(const Json& value, const char* key) {
  const std::string text = readString(value, key);
  std::optional<Bytes> bytes = base64Decode(text);
  if (!bytes) {
    throw DecodingError(std::string("Encountered Data is not valid Base64 for key \"") + key +
                        "\".");
  }
  return std::move(*bytes);
}

const Json& readArray(const Json& value, const char* key) {
  if (!value.is_array()) typeMismatch(key, "an array");
  return value;
}

std::vector<std::string> readStringList(const Json& value, const char* key) {
  std::vector<std::string> out;
  for (const Json& element : readArray(value, key)) out.push_back(readString(element, key));
  return out;
}

std::vector<QUuid> readUuidList(const Json& value, const char* key) {
  std::vector<QUuid> out;
  for (const Json& element : readArray(value, key)) out.push_back(readUuid(element, key));
  return out;
}

Json uuidJson(const QUuid& uuid) { return uuidText(uuid); }

Json bytesJson(ByteView bytes) { return base64Encode(bytes); }

Json dateJson(Date date) {
  const double seconds = secondsSince1970(date);
  // Whole seconds are written as integers, fractions as they are; both read back alike.
  if (std::trunc(seconds) == seconds && std::fabs(seconds) < 9.0e15) {
    return static_cast<std::int64_t>(seconds);
  }
  return seconds;
}

Json uuidListJson(const std::vector<QUuid>& uuids) {
  Json out = Json::array();
  for (const QUuid& uuid : uuids) out.push_back(uuidJson(uuid));
  return out;
}

UnionCase readUnionCase(const Json& value, std::span<const std::string_view> caseNames) {
  if (!value.is_object()) {
    throw DecodingError("Expected an object for a message.");
  }
  std::optional<UnionCase> found;
  std::size_t count = 0;
  for (std::size_t i = 0; i < caseNames.size(); ++i) {
    const auto member = value.find(std::string(caseNames[i]));
    if (member == value.end()) continue;
    ++count;
    found = UnionCase{i, &*member};
  }
  if (count != 1) {
    throw DecodingError("Invalid number of keys found, expected one.");
  }
  requireObject(*found->value, caseNames[found->index]);
  return *found;
}

Json parse(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception&) {
    throw DecodingError("The given data was not valid JSON.");
  }
}

std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace ruvo::wire
