#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/CryptoError.hpp"
#include "platform/Bytes.hpp"

namespace ruvo {

// A forward-only, bounds-checked reader over a private copy of some bytes. A failed read throws
// CryptoError(malformed) and leaves the reader where it was.
class ByteReader {
 public:
  // Reads `data` (copied) from its first byte.
  explicit ByteReader(ByteView data) : data_(data.begin(), data.end()) {}

  // Takes nothing; returns the next byte; throws CryptoError(malformed) when none is left.
  std::uint8_t readByte();
  // Takes a count n; returns the next n bytes (n = 0 gives none); throws CryptoError(malformed)
  // for a negative n or when fewer than n bytes are left.
  Bytes read(std::int64_t count);
  // Takes nothing; returns the next 4 bytes as a big-endian number; throws CryptoError(malformed)
  // when fewer than 4 bytes are left.
  std::uint32_t readUInt32();

  const Bytes& data() const noexcept { return data_; }
  std::int64_t offset() const noexcept { return static_cast<std::int64_t>(offset_); }
  std::size_t remaining() const noexcept { return data_.size() - offset_; }

 private:
  Bytes data_;
  std::size_t offset_ = 0;
};

// Takes an offset and bytes; returns the 4 bytes at that offset folded most significant first;
// throws CryptoError(malformed) when fewer than 4 bytes exist there.
std::uint32_t bigEndianUInt32(std::size_t offset, ByteView bytes);

// Takes a buffer and a number; appends the number's 4 bytes to it, most significant first.
void appendBigEndianUInt32(Bytes& out, std::uint32_t value);

}  // namespace ruvo
