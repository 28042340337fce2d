// P-256 ECDSA verification of raw r || s signatures over SHA-256.

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/params.h>

#include <memory>

#include "platform/crypto/OpenSslSupport.hpp"

namespace ruvo::platform {
namespace {

constexpr std::size_t scalarByteCount = 32;
constexpr std::size_t publicKeyByteCount = 1 + 2 * scalarByteCount;

struct EcdsaSigFree {
  void operator()(ECDSA_SIG* p) const noexcept { ECDSA_SIG_free(p); }
};
struct BnFree {
  void operator()(BIGNUM* p) const noexcept { BN_free(p); }
};

// The X9.63 point as an EVP key; OpenSSL refuses a point that is not on the curve.
detail::Pkey publicKeyFromX963(ByteView x963) {
  detail::PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>("P-256"), 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY,
                                        const_cast<std::uint8_t*>(x963.data()), x963.size()),
      OSSL_PARAM_construct_end()};
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) != 1) {
    return nullptr;
  }
  return detail::Pkey(key);
}

// The DER form OpenSSL verifies; empty when r or s is zero.
Bytes derSignature(ByteView raw) {
  std::unique_ptr<BIGNUM, BnFree> r(BN_bin2bn(raw.data(), scalarByteCount, nullptr));
  std::unique_ptr<BIGNUM, BnFree> s(
      BN_bin2bn(raw.data() + scalarByteCount, scalarByteCount, nullptr));
  std::unique_ptr<ECDSA_SIG, EcdsaSigFree> sig(ECDSA_SIG_new());
  if (!r || !s || !sig || BN_is_zero(r.get()) || BN_is_zero(s.get()) ||
      ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) {
    return {};
  }
  r.release();  // owned by sig now
  s.release();
  const int size = i2d_ECDSA_SIG(sig.get(), nullptr);
  if (size <= 0) return {};
  Bytes der(static_cast<std::size_t>(size));
  unsigned char* cursor = der.data();
  if (i2d_ECDSA_SIG(sig.get(), &cursor) != size) return {};
  return der;
}

bool verify(ByteView rawSignature, ByteView message, ByteView x963PublicKey) {
  if (rawSignature.size() != 2 * scalarByteCount || x963PublicKey.size() != publicKeyByteCount ||
      x963PublicKey[0] != 0x04) {
    return false;
  }
  detail::Pkey key = publicKeyFromX963(x963PublicKey);
  const Bytes der = derSignature(rawSignature);
  if (!key || der.empty()) return false;
  detail::MdCtx ctx(EVP_MD_CTX_new());
  return ctx &&
         EVP_DigestVerifyInit_ex(ctx.get(), nullptr, "SHA2-256", nullptr, nullptr, key.get(),
                                 nullptr) == 1 &&
         EVP_DigestVerify(ctx.get(), der.data(), der.size(), detail::dataOrEmpty(message),
                          message.size()) == 1;
}

}  // namespace

bool P256::isValidSignature(ByteView rawSignature, ByteView message,
                            ByteView x963PublicKey) noexcept {
  bool valid = false;
  try {
    valid = verify(rawSignature, message, x963PublicKey);
  } catch (...) {
    valid = false;  // allocation failure: not a valid signature
  }
  ERR_clear_error();
  return valid;
}

bool P256::isValidPublicKey(ByteView x963PublicKey) noexcept {
  bool valid = false;
  try {
    valid = x963PublicKey.size() == publicKeyByteCount && x963PublicKey[0] == 0x04 &&
            publicKeyFromX963(x963PublicKey) != nullptr;
  } catch (...) {
    valid = false;
  }
  ERR_clear_error();
  return valid;
}

}  // namespace ruvo::platform
