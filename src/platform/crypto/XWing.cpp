// X-Wing (ML-KEM-768 + X25519) as the CFRG draft defines it: the 32-byte seed is expanded with
// SHAKE256 into d || z for ML-KEM and the X25519 scalar; public keys and ciphertexts put the
// ML-KEM part first; the secret is SHA3-256(ss_M || ss_X || ct_X || pk_X || XWingLabel).

#include <algorithm>

#include "platform/crypto/OpenSslSupport.hpp"

namespace ruvo::platform {
namespace {

using Kind = PlatformCryptoError::Kind;

constexpr std::size_t mlkemSeedByteCount = MLKEM768PrivateKey::seedByteCount;
constexpr std::size_t x25519ByteCount = X25519PrivateKey::byteCount;
constexpr std::size_t mlkemPublicKeyByteCount = MLKEM768PrivateKey::publicKeyByteCount;
constexpr std::size_t mlkemCiphertextByteCount = MLKEM768PrivateKey::ciphertextByteCount;

static_assert(XWingPrivateKey::publicKeyByteCount == mlkemPublicKeyByteCount + x25519ByteCount);
static_assert(XWingPrivateKey::ciphertextByteCount == mlkemCiphertextByteCount + x25519ByteCount);

// The six bytes \.//^\ (0x5c 0x2e 0x2f 0x2f 0x5e 0x5c).
constexpr std::uint8_t xwingLabel[] = {0x5c, 0x2e, 0x2f, 0x2f, 0x5e, 0x5c};

// SHAKE256(seed, 96): the first 64 bytes seed ML-KEM, the last 32 are the X25519 scalar.
class ExpandedSeed {
 public:
  explicit ExpandedSeed(ByteView seed) {
    if (seed.size() != XWingPrivateKey::seedByteCount) {
      throw PlatformCryptoError(Kind::invalidKey, "X-Wing seed must be 32 bytes");
    }
    bytes_ = SHAKE256::hash(seed, mlkemSeedByteCount + x25519ByteCount);
  }
  ExpandedSeed(const ExpandedSeed&) = delete;
  ExpandedSeed& operator=(const ExpandedSeed&) = delete;
  ~ExpandedSeed() { detail::wipeBytes(bytes_); }

  ByteView mlkemSeed() const { return ByteView(bytes_).first(mlkemSeedByteCount); }
  ByteView x25519Scalar() const { return ByteView(bytes_).last(x25519ByteCount); }

 private:
  Bytes bytes_;
};

Bytes combine(ByteView mlkemSecret, ByteView x25519Secret, ByteView x25519Ciphertext,
              ByteView x25519PublicKey) {
  detail::MdCtx ctx(EVP_MD_CTX_new());
  Bytes out(XWingPrivateKey::sharedSecretByteCount);
  unsigned int written = 0;
  if (!ctx || EVP_DigestInit_ex2(ctx.get(), detail::sha3_256Md(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), mlkemSecret.data(), mlkemSecret.size()) != 1 ||
      EVP_DigestUpdate(ctx.get(), x25519Secret.data(), x25519Secret.size()) != 1 ||
      EVP_DigestUpdate(ctx.get(), x25519Ciphertext.data(), x25519Ciphertext.size()) != 1 ||
      EVP_DigestUpdate(ctx.get(), x25519PublicKey.data(), x25519PublicKey.size()) != 1 ||
      EVP_DigestUpdate(ctx.get(), xwingLabel, sizeof xwingLabel) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), out.data(), &written) != 1 || written != out.size()) {
    detail::throwLibraryFailure("X-Wing combiner");
  }
  return out;
}

// The seed, size-checked before anything copies it.
Bytes checkedSeed(ByteView seed) {
  if (seed.size() != XWingPrivateKey::seedByteCount) {
    throw PlatformCryptoError(Kind::invalidKey, "X-Wing seed must be 32 bytes");
  }
  return Bytes(seed.begin(), seed.end());
}

Bytes concatenated(ByteView a, ByteView b) {
  Bytes out;
  out.reserve(a.size() + b.size());
  out.insert(out.end(), a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

}  // namespace

XWingPrivateKey::XWingPrivateKey()
    : XWingPrivateKey(detail::RandomSecret<seedByteCount>().view()) {}

// Each member expands the seed on its own: SHAKE256 of 32 bytes costs far less than keeping
// a second copy of the expanded secret around.
XWingPrivateKey::XWingPrivateKey(ByteView seed)
    : seed_(checkedSeed(seed)),
      mlkem_(ExpandedSeed(seed).mlkemSeed()),
      x25519_(ExpandedSeed(seed).x25519Scalar()),
      publicKey_(concatenated(mlkem_.publicKey(), x25519_.publicKey())) {}

XWingPrivateKey::XWingPrivateKey(const XWingPrivateKey& other)
    : seed_(other.seed_),
      mlkem_(other.mlkem_),
      x25519_(other.x25519_),
      publicKey_(other.publicKey_) {}

XWingPrivateKey& XWingPrivateKey::operator=(const XWingPrivateKey& other) {
  if (this != &other) {
    secureWipe(seed_.data(), seed_.size());
    seed_ = other.seed_;
    mlkem_ = other.mlkem_;
    x25519_ = other.x25519_;
    publicKey_ = other.publicKey_;
  }
  return *this;
}

XWingPrivateKey::~XWingPrivateKey() { secureWipe(seed_.data(), seed_.size()); }

Bytes XWingPrivateKey::seedRepresentation() const { return seed_; }

Bytes XWingPrivateKey::publicKey() const { return publicKey_; }

Bytes XWingPrivateKey::decapsulate(ByteView ciphertext) const {
  if (ciphertext.size() != ciphertextByteCount) {
    throw PlatformCryptoError(Kind::invalidParameter, "X-Wing ciphertext must be 1120 bytes");
  }
  const ByteView mlkemCiphertext = ciphertext.first(mlkemCiphertextByteCount);
  const ByteView x25519Ciphertext = ciphertext.last(x25519ByteCount);
  Bytes mlkemSecret = mlkem_.decapsulate(mlkemCiphertext);
  Bytes x25519Secret;
  try {
    x25519Secret = x25519_.sharedSecret(x25519Ciphertext);
  } catch (...) {
    detail::wipeBytes(mlkemSecret);
    throw;
  }
  Bytes secret = combine(mlkemSecret, x25519Secret, x25519Ciphertext,
                         ByteView(publicKey_).last(x25519ByteCount));
  detail::wipeBytes(mlkemSecret);
  detail::wipeBytes(x25519Secret);
  return secret;
}

KEMResult XWingPrivateKey::encapsulate(ByteView publicKey) {
  detail::RandomSecret<64> randomness;
  return encapsulate(publicKey, randomness.view());
}

KEMResult XWingPrivateKey::encapsulate(ByteView publicKey, ByteView randomness) {
  if (publicKey.size() != publicKeyByteCount) {
    throw PlatformCryptoError(Kind::invalidKey, "X-Wing public key must be 1216 bytes");
  }
  if (randomness.size() != 64) {
    throw PlatformCryptoError(Kind::invalidParameter, "X-Wing randomness must be 64 bytes");
  }
  const ByteView mlkemPublicKey = publicKey.first(mlkemPublicKeyByteCount);
  const ByteView x25519PublicKey = publicKey.last(x25519ByteCount);
  // The ML-KEM part goes first so that a refused key is reported as invalidKey.
  KEMResult mlkem = MLKEM768PrivateKey::encapsulate(mlkemPublicKey, randomness.first(32));
  Bytes x25519Secret;
  Bytes x25519Ciphertext;
  try {
    const X25519PrivateKey ephemeral(randomness.last(x25519ByteCount));
    x25519Ciphertext = ephemeral.publicKey();
    x25519Secret = ephemeral.sharedSecret(x25519PublicKey);
  } catch (...) {
    detail::wipeBytes(mlkem.sharedSecret);
    throw;
  }
  KEMResult result;
  result.sharedSecret =
      combine(mlkem.sharedSecret, x25519Secret, x25519Ciphertext, x25519PublicKey);
  result.encapsulated = concatenated(mlkem.encapsulated, x25519Ciphertext);
  detail::wipeBytes(mlkem.sharedSecret);
  detail::wipeBytes(x25519Secret);
  return result;
}

}  // namespace ruvo::platform
