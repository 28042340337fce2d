#pragma once

// Internal helpers for the OpenSSL-backed primitives: owning handles, error mapping and the
// algorithm objects fetched once per process. Not part of the platform's public surface.

#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/crypto/PlatformCrypto.hpp"

namespace ruvo::platform::detail {

struct EvpMdCtxFree {
  void operator()(EVP_MD_CTX* p) const noexcept { EVP_MD_CTX_free(p); }
};
struct EvpCipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const noexcept { EVP_CIPHER_CTX_free(p); }
};
struct EvpPkeyFree {
  void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
};
struct EvpPkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const noexcept { EVP_PKEY_CTX_free(p); }
};
struct EvpMacCtxFree {
  void operator()(EVP_MAC_CTX* p) const noexcept { EVP_MAC_CTX_free(p); }
};
struct EvpKdfCtxFree {
  void operator()(EVP_KDF_CTX* p) const noexcept { EVP_KDF_CTX_free(p); }
};

using MdCtx = std::unique_ptr<EVP_MD_CTX, EvpMdCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, EvpCipherCtxFree>;
using Pkey = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, EvpPkeyCtxFree>;
using MacCtx = std::unique_ptr<EVP_MAC_CTX, EvpMacCtxFree>;
using KdfCtx = std::unique_ptr<EVP_KDF_CTX, EvpKdfCtxFree>;

// Throws PlatformCryptoError(libraryFailure) naming the failed call; clears OpenSSL's error queue
// so a later, unrelated check does not see a stale entry.
[[noreturn]] void throwLibraryFailure(const char* what);

// The algorithm objects, fetched from the default provider once and kept for the process.
const EVP_MD* sha256Md();
const EVP_MD* sha3_256Md();
const EVP_MD* shake256Md();
const EVP_CIPHER* chacha20Poly1305Cipher();
EVP_MAC* hmacMac();
EVP_KDF* hkdfKdf();
EVP_KDF* pbkdf2Kdf();

// OpenSSL treats a null pointer with a zero length as "not given" in several places; an empty
// input is still an input, so hand it a valid address.
inline const unsigned char* dataOrEmpty(ByteView bytes) noexcept {
  static const unsigned char empty = 0;
  return bytes.empty() ? &empty : bytes.data();
}

// A fixed-size secret buffer on the stack that is wiped when it goes out of scope.
template <std::size_t N>
struct WipedArray {
  std::uint8_t bytes[N] = {};
  WipedArray() = default;
  WipedArray(const WipedArray&) = delete;
  WipedArray& operator=(const WipedArray&) = delete;
  ~WipedArray() { secureWipe(bytes, N); }
  ByteView view() const noexcept { return ByteView(bytes, N); }
  std::span<std::uint8_t> span() noexcept { return std::span<std::uint8_t>(bytes, N); }
};

// Fresh random bytes from the system generator, wiped when the temporary ends; used to build a
// random key through the seeded constructor.
template <std::size_t N>
struct RandomSecret : WipedArray<N> {
  RandomSecret() { secureRandom(this->span()); }
};

// Wipes a heap byte string that held a secret and empties it.
inline void wipeBytes(Bytes& bytes) noexcept {
  secureWipe(bytes.data(), bytes.size());
  bytes.clear();
}

}  // namespace ruvo::platform::detail
