// X25519 key agreement and Ed25519 signatures from raw 32-byte keys.

#include <openssl/err.h>

#include <cstring>

#include "platform/crypto/OpenSslSupport.hpp"

namespace ruvo::platform {
namespace {

using Kind = PlatformCryptoError::Kind;

detail::Pkey rawPrivateKey(const char* algorithm, const std::uint8_t* raw, std::size_t size) {
  detail::Pkey key(EVP_PKEY_new_raw_private_key_ex(nullptr, algorithm, nullptr, raw, size));
  if (!key) detail::throwLibraryFailure("EVP_PKEY_new_raw_private_key_ex");
  return key;
}

Bytes rawPublicKeyOf(const EVP_PKEY* key) {
  Bytes out(32);
  std::size_t size = out.size();
  if (EVP_PKEY_get_raw_public_key(key, out.data(), &size) != 1 || size != 32) {
    detail::throwLibraryFailure("EVP_PKEY_get_raw_public_key");
  }
  return out;
}

}  // namespace

// --- X25519 ---

X25519PrivateKey::X25519PrivateKey() {
  secureRandom(raw_);
  makeKeyObject();
}

X25519PrivateKey::X25519PrivateKey(ByteView rawRepresentation) {
  if (rawRepresentation.size() != byteCount) {
    throw PlatformCryptoError(Kind::invalidKey, "X25519 private key must be 32 bytes");
  }
  std::memcpy(raw_, rawRepresentation.data(), byteCount);
  makeKeyObject();
}

void X25519PrivateKey::makeKeyObject() {
  try {
    detail::Pkey key = rawPrivateKey("X25519", raw_, byteCount);
    const Bytes publicKey = rawPublicKeyOf(key.get());
    std::memcpy(public_, publicKey.data(), byteCount);
    key_ = key.release();
  } catch (...) {
    secureWipe(raw_, byteCount);
    throw;
  }
}

X25519PrivateKey::X25519PrivateKey(const X25519PrivateKey& other) : key_(other.key_) {
  std::memcpy(raw_, other.raw_, byteCount);
  std::memcpy(public_, other.public_, byteCount);
  EVP_PKEY_up_ref(key_);
}

X25519PrivateKey& X25519PrivateKey::operator=(const X25519PrivateKey& other) {
  if (this != &other) {
    EVP_PKEY_up_ref(other.key_);
    EVP_PKEY_free(key_);
    key_ = other.key_;
    std::memcpy(raw_, other.raw_, byteCount);
    std::memcpy(public_, other.public_, byteCount);
  }
  return *this;
}

X25519PrivateKey::~X25519PrivateKey() {
  EVP_PKEY_free(key_);
  secureWipe(raw_, byteCount);
}

Bytes X25519PrivateKey::rawRepresentation() const { return Bytes(raw_, raw_ + byteCount); }

Bytes X25519PrivateKey::publicKey() const { return Bytes(public_, public_ + byteCount); }

Bytes X25519PrivateKey::sharedSecret(ByteView peerPublicKey) const {
  if (peerPublicKey.size() != byteCount) {
    throw PlatformCryptoError(Kind::invalidKey, "X25519 public key must be 32 bytes");
  }
  detail::Pkey peer(EVP_PKEY_new_raw_public_key_ex(nullptr, "X25519", nullptr, peerPublicKey.data(),
                                                   peerPublicKey.size()));
  detail::PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key_, nullptr));
  if (!peer || !ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.get(), 0) != 1) {
    detail::throwLibraryFailure("X25519 setup");
  }
  Bytes secret(byteCount);
  std::size_t size = secret.size();
  // OpenSSL refuses the all-zero result of a low-order peer point; the check below covers the
  // same case should a library version ever return it instead.
  if (EVP_PKEY_derive(ctx.get(), secret.data(), &size) != 1 || size != byteCount ||
      constantTimeEqual(secret, Bytes(byteCount, 0))) {
    detail::wipeBytes(secret);
    ERR_clear_error();
    throw PlatformCryptoError(Kind::keyAgreementFailed, "X25519 with a low-order share");
  }
  return secret;
}

// --- Ed25519 ---

Ed25519PrivateKey::Ed25519PrivateKey() { secureRandom(seed_); }

Ed25519PrivateKey::Ed25519PrivateKey(ByteView seed) {
  if (seed.size() != seedByteCount) {
    throw PlatformCryptoError(Kind::invalidKey, "Ed25519 seed must be 32 bytes");
  }
  std::memcpy(seed_, seed.data(), seedByteCount);
}

Ed25519PrivateKey::Ed25519PrivateKey(const Ed25519PrivateKey& other) {
  std::memcpy(seed_, other.seed_, seedByteCount);
}

Ed25519PrivateKey& Ed25519PrivateKey::operator=(const Ed25519PrivateKey& other) {
  if (this != &other) std::memcpy(seed_, other.seed_, seedByteCount);
  return *this;
}

Ed25519PrivateKey::~Ed25519PrivateKey() { secureWipe(seed_, seedByteCount); }

Bytes Ed25519PrivateKey::rawRepresentation() const { return Bytes(seed_, seed_ + seedByteCount); }

Bytes Ed25519PrivateKey::publicKey() const {
  return rawPublicKeyOf(rawPrivateKey("ED25519", seed_, seedByteCount).get());
}

Bytes Ed25519PrivateKey::signature(ByteView message) const {
  detail::Pkey key = rawPrivateKey("ED25519", seed_, seedByteCount);
  detail::MdCtx ctx(EVP_MD_CTX_new());
  Bytes sig(signatureByteCount);
  std::size_t size = sig.size();
  if (!ctx ||
      EVP_DigestSignInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, key.get(), nullptr) !=
          1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &size, detail::dataOrEmpty(message), message.size()) !=
          1 ||
      size != signatureByteCount) {
    detail::throwLibraryFailure("Ed25519 sign");
  }
  return sig;
}

bool Ed25519PrivateKey::isValidSignature(ByteView signature, ByteView message,
                                         ByteView publicKey) noexcept {
  if (signature.size() != signatureByteCount || publicKey.size() != publicKeyByteCount) {
    return false;
  }
  detail::Pkey key(EVP_PKEY_new_raw_public_key_ex(nullptr, "ED25519", nullptr, publicKey.data(),
                                                  publicKey.size()));
  detail::MdCtx ctx(EVP_MD_CTX_new());
  const bool valid = key && ctx &&
                     EVP_DigestVerifyInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr,
                                             key.get(), nullptr) == 1 &&
                     EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                                      detail::dataOrEmpty(message), message.size()) == 1;
  ERR_clear_error();
  return valid;
}

}  // namespace ruvo::platform
