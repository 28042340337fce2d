#include "platform/crypto/OpenSslSupport.hpp"

#include <openssl/err.h>

namespace ruvo::platform::detail {

void throwLibraryFailure(const char* what) {
  ERR_clear_error();
  throw PlatformCryptoError(PlatformCryptoError::Kind::libraryFailure,
                            std::string("OpenSSL failure in ") + what);
}

namespace {

// Fetching resolves an algorithm in the provider tables; doing it once avoids that cost (and
// its locks) on every call. The objects live until the process ends.
template <typename T>
T* fetchedOrThrow(T* fetched, const char* name) {
  if (fetched == nullptr) throwLibraryFailure(name);
  return fetched;
}

}  // namespace

const EVP_MD* sha256Md() {
  static EVP_MD* md = fetchedOrThrow(EVP_MD_fetch(nullptr, "SHA2-256", nullptr), "SHA2-256");
  return md;
}

const EVP_MD* sha3_256Md() {
  static EVP_MD* md = fetchedOrThrow(EVP_MD_fetch(nullptr, "SHA3-256", nullptr), "SHA3-256");
  return md;
}

const EVP_MD* shake256Md() {
  static EVP_MD* md = fetchedOrThrow(EVP_MD_fetch(nullptr, "SHAKE256", nullptr), "SHAKE256");
  return md;
}

const EVP_CIPHER* chacha20Poly1305Cipher() {
  static EVP_CIPHER* cipher =
      fetchedOrThrow(EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr), "ChaCha20-Poly1305");
  return cipher;
}

EVP_MAC* hmacMac() {
  static EVP_MAC* mac = fetchedOrThrow(EVP_MAC_fetch(nullptr, "HMAC", nullptr), "HMAC");
  return mac;
}

EVP_KDF* hkdfKdf() {
  static EVP_KDF* kdf = fetchedOrThrow(EVP_KDF_fetch(nullptr, "HKDF", nullptr), "HKDF");
  return kdf;
}

EVP_KDF* pbkdf2Kdf() {
  static EVP_KDF* kdf = fetchedOrThrow(EVP_KDF_fetch(nullptr, "PBKDF2", nullptr), "PBKDF2");
  return kdf;
}

}  // namespace ruvo::platform::detail
