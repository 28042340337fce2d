#include "crypto/Base64.hpp"

#include <array>
#include <cstdint>

namespace ruvo {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> makeDecodeTable() {
  std::array<int, 256> table{};
  for (int& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
  return table;
}

constexpr std::array<int, 256> decodeTable = makeDecodeTable();

}  // namespace

// Both directions size their output once and write through a pointer: these texts run to tens
// of kilobytes (sealed fields, event contents, queued events), where a capacity check per
// character costs more than the table look-ups.
std::string base64Encode(ByteView bytes) {
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  char* to = out.data();
  const std::uint8_t* from = bytes.data();
  const std::uint8_t* const whole = from + bytes.size() / 3 * 3;
  for (; from != whole; from += 3) {
    const std::uint32_t v =
        (std::uint32_t{from[0]} << 16) | (std::uint32_t{from[1]} << 8) | std::uint32_t{from[2]};
    to[0] = alphabet[(v >> 18) & 63];
    to[1] = alphabet[(v >> 12) & 63];
    to[2] = alphabet[(v >> 6) & 63];
    to[3] = alphabet[v & 63];
    to += 4;
  }
  const std::size_t rest = bytes.size() % 3;
  if (rest != 0) {
    std::uint32_t v = std::uint32_t{from[0]} << 16;
    if (rest == 2) v |= std::uint32_t{from[1]} << 8;
    to[0] = alphabet[(v >> 18) & 63];
    to[1] = alphabet[(v >> 12) & 63];
    to[2] = rest == 2 ? alphabet[(v >> 6) & 63] : '=';
    to[3] = '=';
  }
  return out;
}

std::optional<Bytes> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return Bytes{};
  // Only the last group may end in "=" or "==".
  std::size_t pad = 0;
  if (text[text.size() - 1] == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  Bytes out(text.size() / 4 * 3 - pad);
  std::uint8_t* to = out.data();
  const std::size_t wholeEnd = pad == 0 ? text.size() : text.size() - 4;
  const auto* from = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < wholeEnd; i += 4) {
    const int a = decodeTable[from[i]];
    const int b = decodeTable[from[i + 1]];
    const int c = decodeTable[from[i + 2]];
    const int d = decodeTable[from[i + 3]];
    if ((a | b | c | d) < 0) return std::nullopt;
    const auto v = static_cast<std::uint32_t>((a << 18) | (b << 12) | (c << 6) | d);
    to[0] = static_cast<std::uint8_t>(v >> 16);
    to[1] = static_cast<std::uint8_t>(v >> 8);
    to[2] = static_cast<std::uint8_t>(v);
    to += 3;
  }
  if (pad != 0) {
    const std::size_t i = wholeEnd;
    const int a = decodeTable[from[i]];
    const int b = decodeTable[from[i + 1]];
    const int c = pad == 1 ? decodeTable[from[i + 2]] : 0;
    if ((a | b | c) < 0) return std::nullopt;
    const auto v = static_cast<std::uint32_t>((a << 18) | (b << 12) | (c << 6));
    to[0] = static_cast<std::uint8_t>(v >> 16);
    if (pad == 1) to[1] = static_cast<std::uint8_t>(v >> 8);
  }
  return out;
}

}  // namespace ruvo
