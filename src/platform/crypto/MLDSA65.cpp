// ML-DSA-65 (FIPS 204) over PQClean with 32-byte seed keys. PQClean's key generation draws the
// seed xi from PQCLEAN_randombytes; a scripted source hands it the stored seed. Signing stays
// hedged: its 32 random bytes come from the system generator.

#include "platform/crypto/OpenSslSupport.hpp"
#include "platform/crypto/ScriptedRandom.hpp"

extern "C" {
#include "ml-dsa-65/api.h"
}

namespace ruvo::platform {
namespace {

using Kind = PlatformCryptoError::Kind;

constexpr std::size_t secretKeyByteCount = PQCLEAN_MLDSA65_CLEAN_CRYPTO_SECRETKEYBYTES;
constexpr std::size_t maxContextByteCount = 255;

static_assert(PQCLEAN_MLDSA65_CLEAN_CRYPTO_PUBLICKEYBYTES == MLDSA65PrivateKey::publicKeyByteCount);
static_assert(PQCLEAN_MLDSA65_CLEAN_CRYPTO_BYTES == MLDSA65PrivateKey::signatureByteCount);

}  // namespace

MLDSA65PrivateKey::MLDSA65PrivateKey()
    : MLDSA65PrivateKey(detail::RandomSecret<seedByteCount>().view()) {}

MLDSA65PrivateKey::MLDSA65PrivateKey(ByteView seed) {
  if (seed.size() != seedByteCount) {
    throw PlatformCryptoError(Kind::invalidKey, "ML-DSA-65 seed must be 32 bytes");
  }
  seed_.assign(seed.begin(), seed.end());
  secretKey_.resize(secretKeyByteCount);
  publicKey_.resize(publicKeyByteCount);
  bool seeded = false;
  int status = -1;
  {
    detail::ScriptedRandomScope script(seed_);
    status = PQCLEAN_MLDSA65_CLEAN_crypto_sign_keypair(publicKey_.data(), secretKey_.data());
    seeded = script.consumedExactly();
  }
  if (status != 0 || !seeded) {
    secureWipe(seed_.data(), seed_.size());
    secureWipe(secretKey_.data(), secretKey_.size());
    throw PlatformCryptoError(Kind::libraryFailure,
                              "ML-DSA-65 key generation did not draw exactly its seed");
  }
}

MLDSA65PrivateKey::MLDSA65PrivateKey(const MLDSA65PrivateKey& other)
    : seed_(other.seed_), secretKey_(other.secretKey_), publicKey_(other.publicKey_) {}

MLDSA65PrivateKey& MLDSA65PrivateKey::operator=(const MLDSA65PrivateKey& other) {
  if (this != &other) {
    secureWipe(seed_.data(), seed_.size());
    secureWipe(secretKey_.data(), secretKey_.size());
    seed_ = other.seed_;
    secretKey_ = other.secretKey_;
    publicKey_ = other.publicKey_;
  }
  return *this;
}

MLDSA65PrivateKey::~MLDSA65PrivateKey() {
  secureWipe(seed_.data(), seed_.size());
  secureWipe(secretKey_.data(), secretKey_.size());
}

Bytes MLDSA65PrivateKey::seedRepresentation() const { return seed_; }

Bytes MLDSA65PrivateKey::publicKey() const { return publicKey_; }

Bytes MLDSA65PrivateKey::signature(ByteView message, ByteView context) const {
  if (context.size() > maxContextByteCount) {
    throw PlatformCryptoError(Kind::invalidParameter, "ML-DSA context longer than 255 bytes");
  }
  Bytes sig(signatureByteCount);
  std::size_t size = 0;
  if (PQCLEAN_MLDSA65_CLEAN_crypto_sign_signature_ctx(
          sig.data(), &size, detail::dataOrEmpty(message), message.size(),
          detail::dataOrEmpty(context), context.size(), secretKey_.data()) != 0 ||
      size != signatureByteCount) {
    throw PlatformCryptoError(Kind::libraryFailure, "ML-DSA-65 signing failed");
  }
  return sig;
}

bool MLDSA65PrivateKey::isValidSignature(ByteView signature, ByteView message, ByteView publicKey,
                                         ByteView context) noexcept {
  if (signature.size() != signatureByteCount || publicKey.size() != publicKeyByteCount ||
      context.size() > maxContextByteCount) {
    return false;
  }
  return PQCLEAN_MLDSA65_CLEAN_crypto_sign_verify_ctx(
             signature.data(), signature.size(), detail::dataOrEmpty(message), message.size(),
             detail::dataOrEmpty(context), context.size(), publicKey.data()) == 0;
}

}  // namespace ruvo::platform
