#pragma once

#include "platform/Bytes.hpp"

typedef struct evp_pkey_st EVP_PKEY;

namespace ruvo::platform {

// A software P-256 key-agreement private key (ECDH). Throws PlatformCryptoError on a refused key.
class P256KeyAgreementPrivateKey {
 public:
  static constexpr std::size_t publicKeyX963ByteCount = 65;
  // A fresh random key.
  P256KeyAgreementPrivateKey();
  // From the DER (PKCS#8 or SEC1) form of `derRepresentation`; throws invalidKey.
  explicit P256KeyAgreementPrivateKey(ByteView derRepresentation);
  P256KeyAgreementPrivateKey(const P256KeyAgreementPrivateKey&) = delete;
  P256KeyAgreementPrivateKey& operator=(const P256KeyAgreementPrivateKey&) = delete;
  ~P256KeyAgreementPrivateKey();

  // The DER form of the private key (secret).
  Bytes derRepresentation() const;
  // The public key as 0x04 || X || Y.
  Bytes publicKeyX963() const;
  // The 32-byte shared secret with `peerX963`; throws invalidKey for a point not on the curve.
  Bytes sharedSecret(ByteView peerX963) const;

 private:
  EVP_PKEY* key_;
};

}  // namespace ruvo::platform
