#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/Bytes.hpp"

namespace ruvo {

// The binary wrapping of one sealed one-to-one message: the ratchet's sealed header and body,
// preceded on the first messages of a session by the handshake's encapsulated key. The plain form
// carries the full header; the padded form carries the sparse header and ends in a filler that
// brings it to a size bucket.
struct Envelope {
  enum class Kind : std::uint8_t {
    first = 0x21,    // carries the KEM ciphertext
    regular = 0x22,  // does not
  };

  static constexpr std::uint8_t paddedFormByte = 0x02;
  static constexpr std::size_t kemCiphertextSize = 1120;
  static constexpr std::size_t fullHeaderSize = 2341;
  static constexpr std::size_t sparseHeaderSize = 211;
  // The least body a padded envelope can hold: the sealed body's own overhead.
  static constexpr std::size_t minimumPaddedBodySize = 28;

  Kind kind = Kind::regular;
  std::optional<Bytes> kemCiphertext;
  Bytes header;
  Bytes body;

  bool operator==(const Envelope&) const = default;

  // Takes nothing; returns the plain form: kind byte, KEM ciphertext when present, header, body.
  Bytes bytes() const;
  // Takes the filler key (the message key); returns the padded form, exactly paddedSize of its
  // unpadded length, the filler being hkdf(filler key, "envelope/filler"). Never throws.
  Bytes paddedBytes(ByteView fillerKey) const;

  // Takes a length; returns the bucket length for it, never below it (99 up to a length of 99).
  static std::int64_t paddedSize(std::int64_t length) noexcept;
  // Takes the kind, the recipient mailbox as hex text, the KEM ciphertext and the form; returns
  // the authenticated data: "Tavelo/v4" (padded) or "Tavelo/v2" (plain), the kind byte, the
  // mailbox bytes (none when the text is not hex) and the KEM ciphertext. Never throws.
  static Bytes associatedData(Kind kind, std::string_view mailbox,
                              const std::optional<Bytes>& kemCiphertext, bool sparse);

  // Takes bytes of the plain form; returns the envelope; throws CryptoError(malformed) for an
  // unknown kind byte, a short KEM ciphertext or header, or an empty body.
  static Envelope fromBytes(ByteView bytes);
  // Takes bytes of the padded form and whether a first message is expected; returns the envelope
  // (its body holding the filler too); throws CryptoError(malformed) for another form byte, a
  // length that is not a bucket, or a short field.
  static Envelope fromPadded(ByteView bytes, bool first);
};

}  // namespace ruvo
