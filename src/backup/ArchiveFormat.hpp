#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/Bytes.hpp"
#include "platform/crypto/PlatformCrypto.hpp"

// The byte format of backup archives: a 33-byte plain header, then ChaCha20-Poly1305 records of
// 65536-byte chunks under a key derived from the recovery code and the header's salt. Inside the
// sealed stream: named entries (type 0x01, name, size, content), ended by the marker 0x00.
namespace ruvo::Backup {

inline constexpr std::array<std::uint8_t, 12> magic = {'T', 'a', 'v', 'e', 'l', 'o',
                                                       'B', 'a', 'c', 'k', 'u', 'p'};
inline constexpr std::uint8_t formatVersion = 1;
inline constexpr std::size_t saltByteCount = 16;
inline constexpr std::size_t headerByteCount = 33;
inline constexpr std::size_t chunkByteCount = 65536;
inline constexpr std::size_t recordByteCount = chunkByteCount + platform::ChaChaPoly::tagByteCount;
inline constexpr std::uint8_t entryType = 0x01;
inline constexpr std::uint8_t endMarker = 0x00;

// Entry name → SHA-256 of the entry's content, over every entry of an archive.
using Digests = std::map<std::string, Bytes>;

// Takes a 16-byte salt; returns the 33 header bytes: magic, format 1, salt, chunk size 65536
// (big-endian). Throws std::invalid_argument for a salt of another length.
Bytes header(ByteView salt);
// Takes the header's salt and the 16 recovery-code bytes; returns the 32-byte archive key (HKDF
// with SHA-256, info "Tavelo backup v1", no prefix). Throws PlatformCryptoError.
platform::SymmetricKey deriveKey(ByteView salt, ByteView code);
// Takes a chunk number; returns its nonce: four zero bytes, then the number big-endian.
std::array<std::uint8_t, 12> chunkNonce(std::uint64_t number) noexcept;
// Takes the header bytes and whether the chunk is the last; returns its associated data.
Bytes chunkAAD(ByteView header, bool last);

// Takes a file name of the local files folder; returns whether it may travel in an archive: a
// UUID (after any leading dots), a point, then "blob" or "part" and a plain decimal number.
bool isAllowedFileName(std::string_view name);

// Takes a number and a count of bytes (at most 8); appends the number big-endian.
void appendBigEndian(Bytes& out, std::uint64_t value, std::size_t byteCount);
// Takes a buffer; wipes all it ever held, up to its capacity, and leaves it empty. The archive's
// plaintext holds the storage key. Never fails.
void wipeBuffer(Bytes& buffer) noexcept;
// Takes an entry's name and content size; returns the entry's head in the plain stream: the type,
// the name's length (2 bytes), the name and the size (8 bytes). Throws std::length_error for a
// name over 65535 bytes.
Bytes entryHead(std::string_view name, std::uint64_t size);

}  // namespace ruvo::Backup
