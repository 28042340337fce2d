#include "platform/biometrics/P256KeyAgreement.hpp"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <memory>

#include "platform/crypto/PlatformCrypto.hpp"

namespace ruvo::platform {

namespace {

using Kind = PlatformCryptoError::Kind;

struct PkeyFree {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct CtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const noexcept { EVP_PKEY_CTX_free(ctx); }
};

EVP_PKEY* publicKeyFrom(ByteView x963) {
  if (x963.size() != P256KeyAgreementPrivateKey::publicKeyX963ByteCount || x963[0] != 0x04) {
    throw PlatformCryptoError(Kind::invalidKey, "P-256 public key is not in X9.63 form");
  }
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  char group[] = "P-256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY,
                                        const_cast<std::uint8_t*>(x963.data()), x963.size()),
      OSSL_PARAM_construct_end(),
  };
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) <= 0) {
    throw PlatformCryptoError(Kind::invalidKey, "P-256 public key refused");
  }
  // fromdata does not prove the point lies on the curve; the public-key check does.
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> check(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!check || EVP_PKEY_public_check(check.get()) <= 0) {
    EVP_PKEY_free(key);
    throw PlatformCryptoError(Kind::invalidKey, "P-256 public key is not on the curve");
  }
  return key;
}

}  // namespace

P256KeyAgreementPrivateKey::P256KeyAgreementPrivateKey() : key_(EVP_EC_gen("P-256")) {
  if (key_ == nullptr) throw PlatformCryptoError(Kind::libraryFailure, "P-256 key generation");
}

P256KeyAgreementPrivateKey::P256KeyAgreementPrivateKey(ByteView derRepresentation) : key_(nullptr) {
  const unsigned char* cursor = derRepresentation.data();
  key_ = d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(derRepresentation.size()));
  if (key_ == nullptr || EVP_PKEY_get_base_id(key_) != EVP_PKEY_EC) {
    EVP_PKEY_free(key_);
    throw PlatformCryptoError(Kind::invalidKey, "P-256 private key refused");
  }
}

P256KeyAgreementPrivateKey::~P256KeyAgreementPrivateKey() { EVP_PKEY_free(key_); }

Bytes P256KeyAgreementPrivateKey::derRepresentation() const {
  unsigned char* out = nullptr;
  const int length = i2d_PrivateKey(key_, &out);
  if (length <= 0) throw PlatformCryptoError(Kind::libraryFailure, "P-256 key encoding");
  Bytes der(out, out + length);
  OPENSSL_clear_free(out, static_cast<std::size_t>(length));
  return der;
}

Bytes P256KeyAgreementPrivateKey::publicKeyX963() const {
  Bytes out(publicKeyX963ByteCount);
  std::size_t length = 0;
  if (EVP_PKEY_get_octet_string_param(key_, OSSL_PKEY_PARAM_PUB_KEY, out.data(), out.size(),
                                      &length) <= 0 ||
      length != publicKeyX963ByteCount) {
    throw PlatformCryptoError(Kind::libraryFailure, "P-256 public key encoding");
  }
  return out;
}

Bytes P256KeyAgreementPrivateKey::sharedSecret(ByteView peerX963) const {
  std::unique_ptr<EVP_PKEY, PkeyFree> peer(publicKeyFrom(peerX963));
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key_, nullptr));
  std::size_t length = 0;
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 ||
      EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) <= 0 ||
      EVP_PKEY_derive(ctx.get(), nullptr, &length) <= 0) {
    throw PlatformCryptoError(Kind::keyAgreementFailed, "P-256 key agreement");
  }
  Bytes secret(length);
  if (EVP_PKEY_derive(ctx.get(), secret.data(), &length) <= 0) {
    throw PlatformCryptoError(Kind::keyAgreementFailed, "P-256 key agreement");
  }
  secret.resize(length);
  return secret;
}

}  // namespace ruvo::platform
