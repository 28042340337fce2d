#include "protocol/Envelope.hpp"

#include <algorithm>
#include <limits>

#include "crypto/ByteReader.hpp"
#include "crypto/CryptoError.hpp"
#include "crypto/Hex.hpp"
#include "crypto/KeyDerivation.hpp"

namespace ruvo {

namespace {

constexpr std::int64_t bucketOffset = 67;

[[noreturn]] void malformed() { throw CryptoError(CryptoError::Case::malformed); }

void append(Bytes& out, ByteView part) { out.insert(out.end(), part.begin(), part.end()); }

// The first byte followed by the envelope's parts, in one allocation.
Bytes withParts(std::uint8_t first, const Envelope& envelope) {
  Bytes out;
  out.reserve(1 + (envelope.kemCiphertext ? envelope.kemCiphertext->size() : 0) +
              envelope.header.size() + envelope.body.size());
  out.push_back(first);
  if (envelope.kemCiphertext) append(out, *envelope.kemCiphertext);
  append(out, envelope.header);
  append(out, envelope.body);
  return out;
}

}  // namespace

Bytes Envelope::bytes() const { return withParts(static_cast<std::uint8_t>(kind), *this); }

Bytes Envelope::paddedBytes(ByteView fillerKey) const {
  Bytes out = withParts(paddedFormByte, *this);
  const auto length = static_cast<std::int64_t>(out.size());
  const std::int64_t target = paddedSize(length);
  if (target > length) {
    append(out, hkdf(fillerKey, {}, "envelope/filler", static_cast<std::size_t>(target - length)));
  }
  return out;
}

std::int64_t Envelope::paddedSize(std::int64_t length) noexcept {
  if (length <= bucketOffset + 32) return 99;
  const auto m = static_cast<std::uint64_t>(length - bucketOffset);
  // No real envelope comes near this; beyond it the next power of two does not fit.
  if (m > (std::uint64_t{1} << 62)) return std::numeric_limits<std::int64_t>::max();
  std::uint64_t p = 1;
  while (p < m) p <<= 1;
  const std::uint64_t step = std::max<std::uint64_t>(32, p / 8);
  const std::uint64_t rounded = (m + step - 1) / step * step;
  return static_cast<std::int64_t>(rounded) + bucketOffset;
}

Bytes Envelope::associatedData(Kind kind, std::string_view mailbox,
                               const std::optional<Bytes>& kemCiphertext, bool sparse) {
  const std::string_view label = sparse ? "Tavelo/v4" : "Tavelo/v2";
  Bytes out(label.begin(), label.end());
  out.push_back(static_cast<std::uint8_t>(kind));
  if (const std::optional<Bytes> mailboxBytes = bytesFromHex(mailbox)) append(out, *mailboxBytes);
  if (kemCiphertext) append(out, *kemCiphertext);
  return out;
}

Envelope Envelope::fromBytes(ByteView bytes) {
  ByteReader reader(bytes);
  Envelope envelope;
  switch (reader.readByte()) {
    case static_cast<std::uint8_t>(Kind::first):
      envelope.kind = Kind::first;
      envelope.kemCiphertext = reader.read(kemCiphertextSize);
      break;
    case static_cast<std::uint8_t>(Kind::regular):
      envelope.kind = Kind::regular;
      break;
    default:
      malformed();
  }
  envelope.header = reader.read(fullHeaderSize);
  if (reader.remaining() == 0) malformed();
  envelope.body = reader.read(static_cast<std::int64_t>(reader.remaining()));
  return envelope;
}

Envelope Envelope::fromPadded(ByteView bytes, bool first) {
  ByteReader reader(bytes);
  if (reader.readByte() != paddedFormByte) malformed();
  const auto length = static_cast<std::int64_t>(bytes.size());
  if (paddedSize(length) != length) malformed();
  Envelope envelope;
  if (first) {
    envelope.kind = Kind::first;
    envelope.kemCiphertext = reader.read(kemCiphertextSize);
  } else {
    envelope.kind = Kind::regular;
  }
  envelope.header = reader.read(sparseHeaderSize);
  if (reader.remaining() < minimumPaddedBodySize) malformed();
  envelope.body = reader.read(static_cast<std::int64_t>(reader.remaining()));
  return envelope;
}

}  // namespace ruvo
