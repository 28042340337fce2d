#include "crypto/Padding.hpp"

#include "crypto/ByteReader.hpp"
#include "crypto/CryptoError.hpp"

namespace ruvo {

Bytes padMessage(ByteView data) {
  static constexpr std::size_t buckets[] = {512, 2048, 8192, 16384};
  std::size_t total = data.size() + 4;
  std::size_t bucket = 0;
  for (std::size_t b : buckets) {
    if (b >= total) {
      bucket = b;
      break;
    }
  }
  if (bucket == 0) throw CryptoError(CryptoError::Case::messageTooLarge);
  Bytes out;
  out.reserve(bucket);
  appendBigEndianUInt32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  out.resize(bucket, 0);
  return out;
}

Bytes unpadMessage(ByteView padded) {
  if (padded.size() < 4) throw CryptoError(CryptoError::Case::malformed);
  std::uint32_t n = bigEndianUInt32(0, padded);
  if (padded.size() - 4 < n) throw CryptoError(CryptoError::Case::malformed);
  return Bytes(padded.begin() + 4, padded.begin() + 4 + n);
}

}  // namespace ruvo
