/*
 * Builds and checks the fixed pieces of an archive: header, key, the nonce and associated data of
 * a chunk, entry heads and permitted file names. The functions keep no state, so a reader can
 * rebuild from the header, the code and a chunk's position exactly what the chunk was sealed with.
 * The salt feeds the key and the whole header feeds the associated data, so a changed header makes
 * opening fail.
 */
#include "backup/ArchiveFormat.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace ruvo::Backup {
namespace {

// Goes into the key derivation: another text gives another key for the same code and salt, and
// existing archives would no longer open.
constexpr std::string_view keyInfo = "Tavelo backup v1";

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isUUIDText(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !isHexDigit(text[i])) return false;
  }
  return true;
}

// A non-negative number that fits a signed 64-bit integer, written as its own decimal text.
bool isPlainNumber(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so value never overflows. With 922337203685477580 so far, a digit
    // 7 passes and gives the largest signed value; a digit 8 lowers the limit to
    // 922337203685477579 and is refused.
    if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

}  // namespace

void appendBigEndian(Bytes& out, std::uint64_t value, std::size_t byteCount) {
  // Highest byte first: 258 in 2 bytes becomes 01 02. The test comes before the decrement, so the
  // unsigned n ends the loop at 0.
  for (std::size_t n = byteCount; n-- > 0;) {
    out.push_back(static_cast<std::uint8_t>(value >> (8 * n)));
  }
}

void wipeBuffer(Bytes& buffer) noexcept {
  platform::secureWipe(buffer.data(), buffer.capacity());
  buffer.clear();
}

Bytes entryHead(std::string_view name, std::uint64_t size) {
  if (name.size() > 0xFFFF) throw std::length_error("an entry name is at most 65535 bytes");
  Bytes head{entryType};
  head.reserve(1 + 2 + name.size() + 8);
  appendBigEndian(head, name.size(), 2);
  head.insert(head.end(), name.begin(), name.end());
  appendBigEndian(head, size, 8);
  return head;
}

Bytes header(ByteView salt) {
  if (salt.size() != saltByteCount) throw std::invalid_argument("a backup salt is 16 bytes");
  Bytes out(magic.begin(), magic.end());
  out.reserve(headerByteCount);
  out.push_back(formatVersion);
  out.insert(out.end(), salt.begin(), salt.end());
  appendBigEndian(out, chunkByteCount, 4);
  return out;
}

platform::SymmetricKey deriveKey(ByteView salt, ByteView code) {
  const ByteView info(reinterpret_cast<const std::uint8_t*>(keyInfo.data()), keyInfo.size());
  Bytes derived =
      platform::HKDFSHA256::deriveKey(code, salt, info, platform::ChaChaPoly::keyByteCount);
  platform::SymmetricKey key(derived);
  platform::secureWipe(derived.data(), derived.size());
  return key;
}

std::array<std::uint8_t, 12> chunkNonce(std::uint64_t number) noexcept {
  std::array<std::uint8_t, 12> nonce{};
  for (std::size_t n = 0; n < 8; ++n) {
    // Fills from the end: chunk 258 puts 02 in byte 11 and 01 in byte 10. A number must not be
    // used twice under one key, as that would repeat the nonce.
    nonce[11 - n] = static_cast<std::uint8_t>(number >> (8 * n));
  }
  return nonce;
}

Bytes chunkAAD(ByteView header, bool last) {
  Bytes aad(header.begin(), header.end());
  // The flag seals the chunk's place at the end: an archive cut after a full record fails, since
  // its new last chunk was sealed with 0x00.
  aad.push_back(last ? 0x01 : 0x00);
  return aad;
}

bool isAllowedFileName(std::string_view name) {
  const std::size_t start = name.find_first_not_of('.');
  if (start == std::string_view::npos) return false;
  // For a dot, a UUID and ".part7", start is 1 and point is 37, leaving "part7" to check; a
  // further point in that rest fails both forms.
  const std::size_t point = name.find('.', start);
  if (point == std::string_view::npos || point + 1 == name.size()) return false;
  const std::string_view first = name.substr(start, point - start);
  const std::string_view second = name.substr(point + 1);
  if (!isUUIDText(first)) return false;
  if (second == "blob") return true;
  return second.starts_with("part") && isPlainNumber(second.substr(4));
}

}  // namespace ruvo::Backup
