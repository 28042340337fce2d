#pragma once

#include <QString>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Bytes.hpp"
#include "platform/crypto/PlatformCrypto.hpp"

namespace ruvo {

// The only key to a backup archive: 16 random bytes, shown once as 28 characters of Crockford's
// base32 (26 for the bytes, 2 check characters) in seven dashed groups, and typed back by the
// user. Held only in memory; the bytes are wiped when the value goes.
class RecoveryCode {
 public:
  static constexpr std::size_t byteCount = 16;
  static constexpr std::size_t dataCharacterCount = 26;
  static constexpr std::size_t characterCount = 28;
  // The digits, then the capital letters without I, L, O and U; a character's value is its index.
  static constexpr std::string_view alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

  // Takes nothing; returns a code of 16 fresh random bytes.
  static RecoveryCode make();
  // Takes 16 bytes; returns the code they are. Throws PlatformCryptoError(invalidKey) for another
  // length.
  explicit RecoveryCode(ByteView bytes);
  // Takes what the user typed; returns the code it stands for, or nothing. Upper-cases the text,
  // drops spaces, dashes, line feeds and tabs, reads O as 0 and I or L as 1, and then wants
  // exactly 28 alphabet characters with clear padding bits and matching check characters.
  static std::optional<RecoveryCode> fromText(const QString& text);

  // Takes nothing; returns the 34-character display text: 7 groups of 4 joined by "-".
  std::string text() const;
  ByteView bytes() const noexcept { return bytes_.bytes(); }
  bool operator==(const RecoveryCode& other) const noexcept { return bytes_ == other.bytes_; }

  // Takes bytes and a count; returns that many characters of their bits, most significant first,
  // with zero bits filling the last character.
  static std::string characters(ByteView bytes, std::size_t count);
  // Takes the 16 bytes; returns the 2 characters of the first 10 bits of their SHA-256.
  static std::string checkCharacters(ByteView bytes);
  // Takes 26 alphabet characters; returns their 16 bytes, or nothing when a padding bit is set.
  static std::optional<Bytes> decodeCharacters(std::string_view characters);

 private:
  platform::SymmetricKey bytes_;
};

}  // namespace ruvo
