#pragma once

#include <string>

#include "platform/Bytes.hpp"

namespace ruvo {

// The one sealing scheme of every private model field: ChaCha20-Poly1305 under the storage key
// itself, a fresh random nonce per sealing, no associated data, stored as nonce || ciphertext ||
// tag. A box opens in whatever field it is copied into as long as the storage key is the same.
struct SealedBox {
  static constexpr std::size_t minimumSize = 28;

  // Takes plaintext; returns the combined box (plaintext length + 28 bytes); throws the key's
  // VaultError or platform::PlatformCryptoError.
  static Bytes seal(ByteView plaintext);
  // Takes UTF-8 text; returns its sealed box; throws as seal.
  static Bytes sealText(const std::string& text);
  // Takes a box; returns the plaintext; throws PlatformCryptoError(invalidParameter) for fewer
  // than 28 bytes (before asking for the key), the key's VaultError, or
  // PlatformCryptoError(authenticationFailure) for another key or a changed byte.
  static Bytes open(ByteView box);
  // Takes a box; returns its text with every ill-formed UTF-8 sequence replaced by U+FFFD;
  // throws as open.
  static std::string openText(ByteView box);
};

// Takes bytes; returns them as UTF-8 text in which every maximal ill-formed subsequence has become
// U+FFFD (the Unicode recommended practice). Never throws beyond allocation.
std::string repairUtf8(ByteView bytes);

}  // namespace ruvo
