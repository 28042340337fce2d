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
  detail::CipherCtx ctx = startCipher(key, nonce, authenticatedData, true);
  Bytes combined(nonceByteCount + plaintext.size() + tagByteCount);
  std::copy(nonce.begin(), nonce.end(), combined.begin());
  std::uint8_t* body = combined.data() + nonceByteCount;
  int finalWritten = 0;
  if (!transform(ctx.get(), plaintext, body) ||
      EVP_CipherFinal_ex(ctx.get(), body + plaintext.size(), &finalWritten) != 1 ||
      finalWritten != 0 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, tagByteCount,
                          body + plaintext.size()) != 1) {
    detail::throwLibraryFailure("ChaChaPoly seal");
  }
  return combined;
}

Bytes ChaChaPoly::open(ByteView combined, ByteView key, ByteView authenticatedData) {
  if (combined.size() < overhead) {
    throw PlatformCryptoError(Kind::invalidParameter, "ChaChaPoly box shorter than 28 bytes");
  }
  const ByteView nonce = combined.first(nonceByteCount);
  const ByteView ciphertext = combined.subspan(nonceByteCount, combined.size() - overhead);
  const ByteView tag = combined.last(tagByteCount);
  detail::CipherCtx ctx = startCipher(key, nonce, authenticatedData, false);
  Bytes plaintext(ciphertext.size());
  if (!transform(ctx.get(), ciphertext, plaintext.data()) ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, tagByteCount,
                          const_cast<std::uint8_t*>(tag.data())) != 1) {
    detail::wipeBytes(plaintext);
    detail::throwLibraryFailure("ChaChaPoly open");
  }
  int finalWritten = 0;
  // Final checks the tag; nothing decrypted may leave when it fails.
  if (EVP_CipherFinal_ex(ctx.get(), plaintext.data() + plaintext.size(), &finalWritten) != 1) {
    detail::wipeBytes(plaintext);
    ERR_clear_error();
    throw PlatformCryptoError(Kind::authenticationFailure, "ChaChaPoly tag mismatch");
  }
  return plaintext;
}

}  // namespace ruvo::platform
