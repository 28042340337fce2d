// ML-KEM-768 (FIPS 203) over PQClean, keys from the 64-byte seed d || z.

#include <algorithm>

#include "platform/crypto/OpenSslSupport.hpp"

extern "C" {
#include "ml-kem-768/kem.h"
}

namespace ruvo::platform {
namespace {

using Kind = PlatformCryptoError::Kind;

constexpr std::size_t kemSecretKeyByteCount = PQCLEAN_MLKEM768_CLEAN_CRYPTO_SECRETKEYBYTES;
constexpr std::size_t encodedVectorByteCount = 3 * 384;  // k = 3 polynomials, 12 bits a coefficient
constexpr unsigned modulus = 3329;

static_assert(PQCLEAN_MLKEM768_CLEAN_CRYPTO_PUBLICKEYBYTES ==
              MLKEM768PrivateKey::publicKeyByteCount);
static_assert(PQCLEAN_MLKEM768_CLEAN_CRYPTO_CIPHERTEXTBYTES ==
              MLKEM768PrivateKey::ciphertextByteCount);
static_assert(PQCLEAN_MLKEM768_CLEAN_CRYPTO_BYTES == MLKEM768PrivateKey::sharedSecretByteCount);
static_assert(kemSecretKeyByteCount == 2400);

}  // namespace

MLKEM768PrivateKey::MLKEM768PrivateKey()
    : MLKEM768PrivateKey(detail::RandomSecret<seedByteCount>().view()) {}

MLKEM768PrivateKey::MLKEM768PrivateKey(ByteView seed) {
  if (seed.size() != seedByteCount) {
    throw PlatformCryptoError(Kind::invalidKey, "ML-KEM-768 seed must be 64 bytes");
  }
  std::copy(seed.begin(), seed.end(), seed_.begin());
  if (PQCLEAN_MLKEM768_CLEAN_crypto_kem_keypair_derand(publicKey_.data(), secretKey_.data(),
                                                       seed_.data()) != 0) {
    secureWipe(seed_.data(), seed_.size());
    secureWipe(secretKey_.data(), secretKey_.size());
    throw PlatformCryptoError(Kind::libraryFailure, "ML-KEM-768 key generation failed");
  }
}

MLKEM768PrivateKey::MLKEM768PrivateKey(const MLKEM768PrivateKey& other) = default;

MLKEM768PrivateKey& MLKEM768PrivateKey::operator=(const MLKEM768PrivateKey& other) = default;

MLKEM768PrivateKey::~MLKEM768PrivateKey() {
  secureWipe(seed_.data(), seed_.size());
  secureWipe(secretKey_.data(), secretKey_.size());
}

Bytes MLKEM768PrivateKey::seedRepresentation() const { return Bytes(seed_.begin(), seed_.end()); }

Bytes MLKEM768PrivateKey::publicKey() const { return Bytes(publicKey_.begin(), publicKey_.end()); }

Bytes MLKEM768PrivateKey::decapsulate(ByteView ciphertext) const {
  if (ciphertext.size() != ciphertextByteCount) {
    throw PlatformCryptoError(Kind::invalidParameter, "ML-KEM-768 ciphertext must be 1088 bytes");
  }
  Bytes secret(sharedSecretByteCount);
  // A ciphertext that does not re-encrypt yields the implicit-rejection secret, by design.
  if (PQCLEAN_MLKEM768_CLEAN_crypto_kem_dec(secret.data(), ciphertext.data(), secretKey_.data()) !=
      0) {
    detail::wipeBytes(secret);
    throw PlatformCryptoError(Kind::libraryFailure, "ML-KEM-768 decapsulation failed");
  }
  return secret;
}

KEMResult MLKEM768PrivateKey::encapsulate(ByteView publicKey) {
  detail::WipedArray<32> randomness;
  secureRandom(randomness.span());
  return encapsulate(publicKey, randomness.view());
}

KEMResult MLKEM768PrivateKey::encapsulate(ByteView publicKey, ByteView randomness) {
  if (randomness.size() != 32) {
    throw PlatformCryptoError(Kind::invalidParameter, "ML-KEM-768 randomness must be 32 bytes");
  }
  // PQClean leaves the encapsulation-key check to its caller; without it a key with
  // out-of-range coefficients would be silently reduced and used.
  if (!isValidPublicKey(publicKey)) {
    throw PlatformCryptoError(Kind::invalidKey, "ML-KEM-768 public key refused");
  }
  KEMResult result{Bytes(sharedSecretByteCount), Bytes(ciphertextByteCount)};
  if (PQCLEAN_MLKEM768_CLEAN_crypto_kem_enc_derand(result.encapsulated.data(),
                                                   result.sharedSecret.data(), publicKey.data(),
                                                   randomness.data()) != 0) {
    detail::wipeBytes(result.sharedSecret);
    throw PlatformCryptoError(Kind::libraryFailure, "ML-KEM-768 encapsulation failed");
  }
  return result;
}

bool MLKEM768PrivateKey::isValidPublicKey(ByteView publicKey) noexcept {
  if (publicKey.size() != publicKeyByteCount) return false;
  // ByteEncode12(ByteDecode12(t)) == t exactly when every 12-bit coefficient is below q.
  for (std::size_t i = 0; i < encodedVectorByteCount; i += 3) {
    const unsigned b0 = publicKey[i];
    const unsigned b1 = publicKey[i + 1];
    const unsigned b2 = publicKey[i + 2];
    const unsigned low = b0 | ((b1 & 0x0fu) << 8);
    const unsigned high = (b1 >> 4) | (b2 << 4);
    if (low >= modulus || high >= modulus) return false;
  }
  return true;
}

}  // namespace ruvo::platform
