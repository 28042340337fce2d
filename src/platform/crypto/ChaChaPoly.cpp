// ChaCha20-Poly1305 in the combined form nonce || ciphertext || tag.

#include <openssl/err.h>

#include <algorithm>
#include <climits>

#include "platform/crypto/OpenSslSupport.hpp"

namespace ruvo::platform {
namespace {

using Kind = PlatformCryptoError::Kind;

// EVP update calls take an int length; larger inputs go through in pieces.
constexpr std::size_t maxChunk = std::size_t{1} << 30;

detail::CipherCtx startCipher(ByteView key, ByteView nonce, ByteView authenticatedData,
                              bool encrypt) {
  if (key.size() != ChaChaPoly::keyByteCount) {
    throw PlatformCryptoError(Kind::invalidKey, "ChaChaPoly key must be 32 bytes");
  }
  if (nonce.size() != ChaChaPoly::nonceByteCount) {
    throw PlatformCryptoError(Kind::invalidParameter, "ChaChaPoly nonce must be 12 bytes");
  }
  detail::CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex2(ctx.get(), detail::chacha20Poly1305Cipher(), key.data(),
                                 nonce.data(), encrypt ? 1 : 0, nullptr) != 1) {
    detail::throwLibraryFailure("EVP_CipherInit_ex2");
  }
  for (std::size_t offset = 0; offset < authenticatedData.size(); offset += maxChunk) {
    const std::size_t n = std::min(maxChunk, authenticatedData.size() - offset);
    int ignored = 0;
    if (EVP_CipherUpdate(ctx.get(), nullptr, &ignored, authenticatedData.data() + offset,
                         static_cast<int>(n)) != 1) {
      detail::throwLibraryFailure("EVP_CipherUpdate(aad)");
    }
  }
  return ctx;
}

// Runs `input` through the cipher into `output` (same length: ChaCha20 is a stream cipher).
bool transform(EVP_CIPHER_CTX* ctx, ByteView input, std::uint8_t* output) {
  for (std::size_t offset = 0; offset < input.size(); offset += maxChunk) {
    const std::size_t n = std::min(maxChunk, input.size() - offset);
    int written = 0;
    if (EVP_CipherUpdate(ctx, output + offset, &written, input.data() + offset,
                         static_cast<int>(n)) != 1 ||
        static_cast<std::size_t>(written) != n) {
      return false;
    }
  }
  return true;
}

}  // namespace

Bytes ChaChaPoly::seal(ByteView plaintext, ByteView key, ByteView authenticatedData) {
  detail::WipedArray<nonceByteCount> nonce;
  secureRandom(nonce.span());
  return seal(plaintext, key, nonce.view(), authenticatedData);
}

Bytes ChaChaPoly::seal(ByteView plaintext, ByteView key, ByteView nonce,
                       ByteView authenticatedData) {
  Bytes combined(nonceByteCount + plaintext.size() + tagByteCount);
  sealInto(plaintext, key, nonce, authenticatedData,
           std::span<std::uint8_t>(combined).subspan(nonceByteCount));
  std::copy(nonce.begin(), nonce.end(), combined.begin());
  return combined;
}

void ChaChaPoly::sealInto(ByteView plaintext, ByteView key, ByteView nonce,
                          ByteView authenticatedData, std::span<std::uint8_t> output) {
  if (output.size() != plaintext.size() + tagByteCount) {
    throw PlatformCryptoError(Kind::invalidParameter, "ChaChaPoly output has the wrong size");
  }
  detail::CipherCtx ctx = startCipher(key, nonce, authenticatedData, true);
  std::uint8_t* body = output.data();
  int finalWritten = 0;
  if (!transform(ctx.get(), plaintext, body) ||
      EVP_CipherFinal_ex(ctx.get(), body + plaintext.size(), &finalWritten) != 1 ||
      finalWritten != 0 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, tagByteCount,
                          body + plaintext.size()) != 1) {
    detail::throwLibraryFailure("ChaChaPoly seal");
  }
}

Bytes ChaChaPoly::open(ByteView combined, ByteView key, ByteView authenticatedData) {
  if (combined.size() < overhead) {
    throw PlatformCryptoError(Kind::invalidParameter, "ChaChaPoly box shorter than 28 bytes");
  }
  Bytes plaintext(combined.size() - overhead);
  openInto(combined.subspan(nonceByteCount), key, combined.first(nonceByteCount),
           authenticatedData, plaintext);
  return plaintext;
}

void ChaChaPoly::openInto(ByteView ciphertextAndTag, ByteView key, ByteView nonce,
                          ByteView authenticatedData, std::span<std::uint8_t> output) {
  if (ciphertextAndTag.size() < tagByteCount) {
    throw PlatformCryptoError(Kind::invalidParameter, "ChaChaPoly box shorter than its tag");
  }
  const ByteView ciphertext = ciphertextAndTag.first(ciphertextAndTag.size() - tagByteCount);
  const ByteView tag = ciphertextAndTag.last(tagByteCount);
  if (output.size() != ciphertext.size()) {
    throw PlatformCryptoError(Kind::invalidParameter, "ChaChaPoly output has the wrong size");
  }
  detail::CipherCtx ctx = startCipher(key, nonce, authenticatedData, false);
  if (!transform(ctx.get(), ciphertext, output.data()) ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, tagByteCount,
                          const_cast<std::uint8_t*>(tag.data())) != 1) {
    secureWipe(output.data(), output.size());
    detail::throwLibraryFailure("ChaChaPoly open");
  }
  int finalWritten = 0;
  // Final checks the tag; nothing decrypted may leave when it fails.
  if (EVP_CipherFinal_ex(ctx.get(), output.data() + output.size(), &finalWritten) != 1) {
    secureWipe(output.data(), output.size());
    ERR_clear_error();
    throw PlatformCryptoError(Kind::authenticationFailure, "ChaChaPoly tag mismatch");
  }
}

}  // namespace ruvo::platform
