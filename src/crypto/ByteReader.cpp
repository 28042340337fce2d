#include "crypto/ByteReader.hpp"

namespace ruvo {

std::uint8_t ByteReader::readByte() {
  if (remaining() < 1) throw CryptoError(CryptoError::Case::malformed);
  return data_[offset_++];
}

Bytes ByteReader::read(std::int64_t count) {
  if (count < 0 || static_cast<std::uint64_t>(count) > remaining()) {
    throw CryptoError(CryptoError::Case::malformed);
  }
  auto n = static_cast<std::size_t>(count);
  Bytes out(data_.begin() + static_cast<std::ptrdiff_t>(offset_),
            data_.begin() + static_cast<std::ptrdiff_t>(offset_ + n));
  offset_ += n;
  return out;
}

std::uint32_t ByteReader::readUInt32() {
  if (remaining() < 4) throw CryptoError(CryptoError::Case::malformed);
  std::uint32_t value = bigEndianUInt32(offset_, data_);
  offset_ += 4;
  return value;
}

std::uint32_t bigEndianUInt32(std::size_t offset, ByteView bytes) {
  // The callers check lengths first; a bounds check here still turns a slip into an error instead
  // of a read past the end.
  if (offset > bytes.size() || bytes.size() - offset < 4) {
    throw CryptoError(CryptoError::Case::malformed);
  }
  return (std::uint32_t{bytes[offset]} << 24) | (std::uint32_t{bytes[offset + 1]} << 16) |
         (std::uint32_t{bytes[offset + 2]} << 8) | std::uint32_t{bytes[offset + 3]};
}

void appendBigEndianUInt32(Bytes& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 24));
  out.push_back(static_cast<std::uint8_t>(value >> 16));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

}  // namespace ruvo
