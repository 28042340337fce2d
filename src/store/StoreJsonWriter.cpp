#include "store/StoreJsonWriter.hpp"

#include <charconv>
#include <cmath>

#include "crypto/Base64.hpp"
#include "store/StoreRecords.hpp"

namespace ruvo {

namespace {

constexpr char upperHex[] = "0123456789ABCDEF";

void appendHexByte(std::string& out, std::uint8_t byte) {
  out.push_back(upperHex[byte >> 4]);
  out.push_back(upperHex[byte & 0x0F]);
}

// Takes text and a position; returns the length of the valid UTF-8 sequence starting there, or 0.
std::size_t validSequenceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

StoreJsonWriter::StoreJsonWriter(std::string& out) : out_(out) { out_.push_back('{'); }

void StoreJsonWriter::key(std::string_view name) {
  if (!first_) out_.push_back(',');
  first_ = false;
  out_.push_back('"');
  out_.append(name);
  out_.append("\":");
}

void StoreJsonWriter::appendUuid(std::string& out, const QUuid& value) {
  out.push_back('"');
  for (int shift = 28; shift >= 0; shift -= 4)
    out.push_back(upperHex[(value.data1 >> shift) & 0xF]);
  out.push_back('-');
  for (int shift = 12; shift >= 0; shift -= 4)
    out.push_back(upperHex[(value.data2 >> shift) & 0xF]);
  out.push_back('-');
  for (int shift = 12; shift >= 0; shift -= 4)
    out.push_back(upperHex[(value.data3 >> shift) & 0xF]);
  out.push_back('-');
  appendHexByte(out, value.data4[0]);
  appendHexByte(out, value.data4[1]);
  out.push_back('-');
  for (int i = 2; i < 8; ++i) appendHexByte(out, value.data4[i]);
  out.push_back('"');
}

void StoreJsonWriter::appendQuoted(std::string& out, std::string_view value) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t at = 0;
  while (at < value.size()) {
    const auto c = static_cast<unsigned char>(value[at]);
    if (c >= 0x80) {
      const std::size_t length = validSequenceLength(value, at);
      if (length == 0) {
        out.append("\xEF\xBF\xBD");  // U+FFFD for a byte that starts no valid sequence
        ++at;
      } else {
        out.append(value.substr(at, length));
        at += length;
      }
      continue;
    }
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      switch (c) {
        case '\b':
          out.append("\\b");
          break;
        case '\f':
          out.append("\\f");
          break;
        case '\n':
          out.append("\\n");
          break;
        case '\r':
          out.append("\\r");
          break;
        case '\t':
          out.append("\\t");
          break;
        default:
          out.append("\\u00");
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0x0F]);
      }
    } else {
      out.push_back(static_cast<char>(c));
    }
    ++at;
  }
  out.push_back('"');
}

void StoreJsonWriter::uuid(std::string_view name, const QUuid& value) {
  key(name);
  appendUuid(out_, value);
}

void StoreJsonWriter::bytes(std::string_view name, ByteView value) {
  key(name);
  out_.push_back('"');
  out_.append(base64Encode(value));
  out_.push_back('"');
}

void StoreJsonWriter::date(std::string_view name, Date value) {
  const double seconds = secondsSince2001(value);
  if (!std::isfinite(seconds)) {
    throw StoreEncodingError(std::string("The date for key \"") + std::string(name) +
                             "\" is not a finite number.");
  }
  key(name);
  char buffer[32];
  std::to_chars_result written{};
  // Whole seconds as integers (2001-01-01 is 0, one day later 86400), fractions in the shortest
  // text that reads back to the same double.
  if (std::trunc(seconds) == seconds && std::fabs(seconds) < 9.0e15) {
    written = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::int64_t>(seconds));
  } else {
    written = std::to_chars(buffer, buffer + sizeof buffer, seconds);
  }
  out_.append(buffer, written.ptr);
}

void StoreJsonWriter::integer(std::string_view name, std::int64_t value) {
  key(name);
  char buffer[24];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, written.ptr);
}

void StoreJsonWriter::boolean(std::string_view name, bool value) {
  key(name);
  out_.append(value ? "true" : "false");
}

void StoreJsonWriter::text(std::string_view name, std::string_view value) {
  key(name);
  appendQuoted(out_, value);
}

void StoreJsonWriter::texts(std::string_view name, const std::vector<std::string>& values) {
  key(name);
  out_.push_back('[');
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out_.push_back(',');
    appendQuoted(out_, values[i]);
  }
  out_.push_back(']');
}

void StoreJsonWriter::uuids(std::string_view name, const std::vector<QUuid>& values) {
  key(name);
  out_.push_back('[');
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out_.push_back(',');
    appendUuid(out_, values[i]);
  }
  out_.push_back(']');
}

void StoreJsonWriter::rawArray(std::string_view name,
                               const std::vector<const std::string*>& pieces) {
  key(name);
  out_.push_back('[');
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out_.push_back(',');
    out_.append(*pieces[i]);
  }
  out_.push_back(']');
}

void StoreJsonWriter::finish() { out_.push_back('}'); }

}  // namespace ruvo
