// HMAC-SHA256, HKDF-SHA256 and PBKDF2-HMAC-SHA256 over OpenSSL's EVP_MAC and EVP_KDF.

#include <openssl/core_names.h>
#include <openssl/params.h>

#include <limits>

#include "platform/crypto/OpenSslSupport.hpp"

namespace ruvo::platform {
namespace {

using Kind = PlatformCryptoError::Kind;

OSSL_PARAM octets(const char* name, ByteView bytes) {
  // OpenSSL only reads these; the parameter API is not const-correct.
  return OSSL_PARAM_construct_octet_string(
      name, const_cast<unsigned char*>(detail::dataOrEmpty(bytes)), bytes.size());
}

OSSL_PARAM digestName(const char* name) {
  return OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(name), 0);
}

Bytes derive(EVP_KDF* kdf, const OSSL_PARAM* params, std::size_t outputLength, const char* what) {
  detail::KdfCtx ctx(EVP_KDF_CTX_new(kdf));
  if (!ctx) detail::throwLibraryFailure(what);
  Bytes out(outputLength);
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
    detail::wipeBytes(out);
    detail::throwLibraryFailure(what);
  }
  return out;
}

}  // namespace

Bytes HMACSHA256::authenticationCode(ByteView data, ByteView key) {
  detail::MacCtx ctx(EVP_MAC_CTX_new(detail::hmacMac()));
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>("SHA2-256"), 0),
      OSSL_PARAM_construct_end()};
  // An empty key is a valid HMAC key (all zero padding), so it is passed as a real address.
  if (!ctx || EVP_MAC_init(ctx.get(), detail::dataOrEmpty(key), key.size(), params) != 1 ||
      EVP_MAC_update(ctx.get(), data.data(), data.size()) != 1) {
    detail::throwLibraryFailure("HMAC init/update");
  }
  Bytes out(byteCount);
  std::size_t written = 0;
  if (EVP_MAC_final(ctx.get(), out.data(), &written, out.size()) != 1 || written != byteCount) {
    detail::throwLibraryFailure("EVP_MAC_final");
  }
  return out;
}

bool HMACSHA256::isValidAuthenticationCode(ByteView code, ByteView data, ByteView key) {
  return constantTimeEqual(code, authenticationCode(data, key));
}

Bytes HKDFSHA256::deriveKey(ByteView inputKeyMaterial, ByteView salt, ByteView info,
                            std::size_t outputLength) {
  if (outputLength > 255 * 32) {
    throw PlatformCryptoError(Kind::invalidParameter, "HKDF output longer than 255 blocks");
  }
  if (outputLength == 0) return {};
  // An absent salt and an empty one are the same to HKDF: HashLen zero bytes as the HMAC key.
  OSSL_PARAM params[] = {digestName("SHA2-256"), octets(OSSL_KDF_PARAM_KEY, inputKeyMaterial),
                         octets(OSSL_KDF_PARAM_SALT, salt), octets(OSSL_KDF_PARAM_INFO, info),
                         OSSL_PARAM_construct_end()};
  return derive(detail::hkdfKdf(), params, outputLength, "HKDF");
}

Bytes PBKDF2SHA256::deriveKey(ByteView password, ByteView salt, std::uint32_t iterations,
                              std::size_t outputLength) {
  if (iterations == 0) {
    throw PlatformCryptoError(Kind::invalidParameter, "PBKDF2 needs at least one iteration");
  }
  if (outputLength == 0) {
    throw PlatformCryptoError(Kind::invalidParameter, "PBKDF2 output length is zero");
  }
  std::uint64_t iterationCount = iterations;
  // pkcs5 = 1 keeps PBKDF2 as RFC 8018 defines it; the SP 800-132 lower bounds (salt, length,
  // count) are the callers' policy, and the published vectors use one iteration.
  int pkcs5 = 1;
  OSSL_PARAM params[] = {digestName("SHA2-256"),
                         octets(OSSL_KDF_PARAM_PASSWORD, password),
                         octets(OSSL_KDF_PARAM_SALT, salt),
                         OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &iterationCount),
                         OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &pkcs5),
                         OSSL_PARAM_construct_end()};
  return derive(detail::pbkdf2Kdf(), params, outputLength, "PBKDF2");
}

}  // namespace ruvo::platform
