#pragma once

// The system's cryptographic primitives, in the shapes the rest of the code expects of a platform
// crypto framework: one-shot hashes, MACs and KDFs, the ChaCha20-Poly1305 combined box, and key
// types that own their private material and wipe it when destroyed. Nothing outside src/platform
// talks to OpenSSL or PQClean directly.

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/Bytes.hpp"

struct evp_pkey_st;    // OpenSSL's key object, kept by X25519PrivateKey
struct evp_md_ctx_st;  // OpenSSL's running digest, kept by SHA256::Hasher

namespace ruvo::platform {

// Thrown by every primitive here when its input is refused or a library call fails.
class PlatformCryptoError : public std::runtime_error {
public:
  enum class Kind {
    authenticationFailure,  // an AEAD tag did not verify
    invalidKey,             // a key of the wrong size or form (e.g. ML-KEM public key check)
    invalidParameter,       // a nonce, length or count outside what the primitive accepts
    keyAgreementFailed,     // e.g. X25519 with a low-order share (all-zero result)
    libraryFailure,         // the underlying library reported an error
  };
  PlatformCryptoError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }

private:
  Kind kind_;
};

// A symmetric key: bytes that are wiped when the key is destroyed (copies wipe their own).
class SymmetricKey {
public:
  SymmetricKey() = default;
  // Copies `bytes`; the caller wipes its own buffer when it held a secret.
  explicit SymmetricKey(ByteView bytes) : bytes_(bytes.begin(), bytes.end()) {}
  // A fresh random key of `byteCount` bytes.
  static SymmetricKey random(std::size_t byteCount);
  SymmetricKey(const SymmetricKey&) = default;
  SymmetricKey& operator=(const SymmetricKey& other);
  SymmetricKey(SymmetricKey&& other) noexcept : bytes_(std::move(other.bytes_)) {}
  SymmetricKey& operator=(SymmetricKey&& other) noexcept;
  ~SymmetricKey();

  ByteView bytes() const noexcept { return bytes_; }
  std::size_t size() const noexcept { return bytes_.size(); }
  // Constant-time equality of the key bytes.
  bool operator==(const SymmetricKey& other) const noexcept;

private:
  Bytes bytes_;
};

// Fills `out` from the system generator; aborts the process if the generator fails.
void secureRandom(std::span<std::uint8_t> out) noexcept;
// Returns `count` bytes from the system generator; aborts the process if the generator fails.
Bytes secureRandomBytes(std::size_t count);

// Overwrites memory in a way the compiler may not elide.
void secureWipe(void* data, std::size_t size) noexcept;
// Compares two equal-length byte strings in constant time; false on length mismatch.
bool constantTimeEqual(ByteView a, ByteView b) noexcept;
// Takes nothing; frees what the crypto library keeps for the calling thread (its error queue and
// generator state). Worker threads call it when their work is done, so nothing of theirs is left
// for a thread that outlives the library's clean-up at exit. Never fails.
void releaseThreadState() noexcept;

struct SHA256 {
  static constexpr std::size_t byteCount = 32;
  // SHA-256 of `data`.
  static Bytes hash(ByteView data);

  // SHA-256 of data that arrives in parts, so that each part is hashed while it is at hand.
  class Hasher {
  public:
    // Throws libraryFailure when the library cannot start the hash.
    Hasher();
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;
    ~Hasher();
    // Takes the next part; throws libraryFailure.
    void update(ByteView part);
    // Takes nothing; returns the hash of every part so far; throws libraryFailure.
    Bytes finish();

  private:
    ::evp_md_ctx_st* ctx_;
  };
};

struct SHA3_256 {
  static constexpr std::size_t byteCount = 32;
  // SHA3-256 of `data`.
  static Bytes hash(ByteView data);
};

struct SHAKE256 {
  // `outputLength` bytes of SHAKE256 over `data`.
  static Bytes hash(ByteView data, std::size_t outputLength);
};

struct HMACSHA256 {
  static constexpr std::size_t byteCount = 32;
  // HMAC-SHA256 of `data` under `key`.
  static Bytes authenticationCode(ByteView data, ByteView key);
  // True when `code` is the HMAC of `data` under `key` (constant-time comparison).
  static bool isValidAuthenticationCode(ByteView code, ByteView data, ByteView key);
};

struct HKDFSHA256 {
  // RFC 5869 extract-and-expand; an empty salt means HashLen zero bytes. Throws invalidParameter
  // when `outputLength` exceeds 255 * 32.
  static Bytes deriveKey(ByteView inputKeyMaterial, ByteView salt, ByteView info,
                         std::size_t outputLength);
};

struct PBKDF2SHA256 {
  // PBKDF2-HMAC-SHA256. Throws invalidParameter for zero iterations or length, libraryFailure
  // when the derivation reports an error.
  static Bytes deriveKey(ByteView password, ByteView salt, std::uint32_t iterations,
                         std::size_t outputLength);
};

// ChaCha20-Poly1305 (RFC 8439) in the combined form nonce(12) || ciphertext || tag(16).
struct ChaChaPoly {
  static constexpr std::size_t keyByteCount = 32;
  static constexpr std::size_t nonceByteCount = 12;
  static constexpr std::size_t tagByteCount = 16;
  static constexpr std::size_t overhead = nonceByteCount + tagByteCount;

  // Seals under a fresh random nonce. Throws invalidKey for a key that is not 32 bytes.
  static Bytes seal(ByteView plaintext, ByteView key, ByteView authenticatedData = {});
  // Seals under the given 12-byte nonce (tests and formats that fix the nonce).
  static Bytes seal(ByteView plaintext, ByteView key, ByteView nonce, ByteView authenticatedData);
  // Opens a combined box. Throws invalidParameter when shorter than 28 bytes,
  // authenticationFailure when the tag does not verify.
  static Bytes open(ByteView combined, ByteView key, ByteView authenticatedData = {});

  // Forms for bulk data that write into the caller's buffer, so that a large file is never copied
  // chunk by chunk. `sealInto` writes ciphertext || tag: `output` must hold plaintext + 16 bytes.
  static void sealInto(ByteView plaintext, ByteView key, ByteView nonce,
                       ByteView authenticatedData, std::span<std::uint8_t> output);
  // Opens ciphertext || tag into `output` (ciphertext's length). Throws as `open`; on failure the
  // output is wiped.
  static void openInto(ByteView ciphertextAndTag, ByteView key, ByteView nonce,
                       ByteView authenticatedData, std::span<std::uint8_t> output);
};

// X25519 key agreement (RFC 7748). The library's key object and the public key are made once,
// when the key is made, so that neither an agreement nor a public key repeats that scalar
// multiplication; copies share the library's object.
class X25519PrivateKey {
public:
  static constexpr std::size_t byteCount = 32;
  // A fresh random key; throws libraryFailure when the library cannot make the key object.
  X25519PrivateKey();
  // From a 32-byte raw scalar; throws invalidKey on a wrong size, libraryFailure as above.
  explicit X25519PrivateKey(ByteView rawRepresentation);
  X25519PrivateKey(const X25519PrivateKey&);
  X25519PrivateKey& operator=(const X25519PrivateKey&);
  ~X25519PrivateKey();

  Bytes rawRepresentation() const;
  // The 32-byte public key.
  Bytes publicKey() const;
  // The 32-byte shared secret with `peerPublicKey`. Throws invalidKey on a wrong size and
  // keyAgreementFailed for a low-order share (all-zero result).
  Bytes sharedSecret(ByteView peerPublicKey) const;

private:
  void makeKeyObject();

  std::uint8_t raw_[byteCount];
  std::uint8_t public_[byteCount];
  ::evp_pkey_st* key_ = nullptr;
};

// Ed25519 signatures (RFC 8032) with 32-byte seed private keys.
class Ed25519PrivateKey {
public:
  static constexpr std::size_t seedByteCount = 32;
  static constexpr std::size_t publicKeyByteCount = 32;
  static constexpr std::size_t signatureByteCount = 64;
  Ed25519PrivateKey();
  // From a 32-byte seed; throws invalidKey on a wrong size.
  explicit Ed25519PrivateKey(ByteView seed);
  Ed25519PrivateKey(const Ed25519PrivateKey&);
  Ed25519PrivateKey& operator=(const Ed25519PrivateKey&);
  ~Ed25519PrivateKey();

  Bytes rawRepresentation() const;  // the seed
  Bytes publicKey() const;
  // The 64-byte signature of `message`.
  Bytes signature(ByteView message) const;
  // True when `signature` is valid for `message` under `publicKey`; never throws.
  static bool isValidSignature(ByteView signature, ByteView message, ByteView publicKey) noexcept;

private:
  std::uint8_t seed_[seedByteCount];
};

// P-256 ECDSA verification over SHA-256 of the message.
struct P256 {
  // True when the raw r||s signature (64 bytes) is valid for `message` under the X9.63
  // uncompressed public key (65 bytes, 0x04 || x || y); never throws.
  static bool isValidSignature(ByteView rawSignature, ByteView message,
                               ByteView x963PublicKey) noexcept;
  // True when the bytes are an uncompressed X9.63 point (65 bytes) on the curve; never throws.
  static bool isValidPublicKey(ByteView x963PublicKey) noexcept;
};

struct KEMResult {
  Bytes sharedSecret;  // 32 bytes
  Bytes encapsulated;  // the ciphertext to send
};

// ML-KEM-768 (FIPS 203).
class MLKEM768PrivateKey {
public:
  static constexpr std::size_t seedByteCount = 64;  // d || z
  static constexpr std::size_t publicKeyByteCount = 1184;
  static constexpr std::size_t ciphertextByteCount = 1088;
  static constexpr std::size_t sharedSecretByteCount = 32;
  // A fresh key from a random 64-byte seed.
  MLKEM768PrivateKey();
  // From the 64-byte seed d || z; throws invalidKey on a wrong size.
  explicit MLKEM768PrivateKey(ByteView seed);
  MLKEM768PrivateKey(const MLKEM768PrivateKey&);
  MLKEM768PrivateKey& operator=(const MLKEM768PrivateKey&);
  ~MLKEM768PrivateKey();

  Bytes seedRepresentation() const;
  Bytes publicKey() const;
  // The 32-byte shared secret of `ciphertext`; throws invalidParameter on a wrong size
  // (a wrong ciphertext of the right size gives the implicit-rejection secret).
  Bytes decapsulate(ByteView ciphertext) const;

  // Encapsulates to `publicKey` with fresh randomness. Throws invalidKey when the key has the
  // wrong size or fails the FIPS 203 modulus check.
  static KEMResult encapsulate(ByteView publicKey);
  // Deterministic form for known-answer tests: `randomness` is the 32-byte m (throws
  // invalidParameter on another size).
  static KEMResult encapsulate(ByteView publicKey, ByteView randomness);
  // The FIPS 203 encapsulation-key check: right size and every 12-bit coefficient below 3329.
  static bool isValidPublicKey(ByteView publicKey) noexcept;

private:
  // Held inline, so that a key placed in locked memory has all of its material there.
  std::array<std::uint8_t, seedByteCount> seed_{};
  std::array<std::uint8_t, 2400> secretKey_{};
  std::array<std::uint8_t, publicKeyByteCount> publicKey_{};
};

// X-Wing hybrid KEM (ML-KEM-768 + X25519), per the CFRG draft: SHAKE256 expands the 32-byte seed.
class XWingPrivateKey {
public:
  static constexpr std::size_t seedByteCount = 32;
  static constexpr std::size_t publicKeyByteCount = 1216;
  static constexpr std::size_t ciphertextByteCount = 1120;
  static constexpr std::size_t sharedSecretByteCount = 32;
  XWingPrivateKey();
  // From the 32-byte seed; throws invalidKey on a wrong size.
  explicit XWingPrivateKey(ByteView seed);
  XWingPrivateKey(const XWingPrivateKey&);
  XWingPrivateKey& operator=(const XWingPrivateKey&);
  ~XWingPrivateKey();

  Bytes seedRepresentation() const;
  Bytes publicKey() const;
  // Throws invalidParameter on a wrong size, keyAgreementFailed for a low-order X25519 share.
  Bytes decapsulate(ByteView ciphertext) const;

  // Throws invalidKey for a wrong size or an ML-KEM part that fails the modulus check, and
  // keyAgreementFailed when the X25519 part is a low-order point.
  static KEMResult encapsulate(ByteView publicKey);
  // Deterministic form for known-answer tests: `randomness` is 64 bytes (ML-KEM m || X25519 ek);
  // throws invalidParameter on another size.
  static KEMResult encapsulate(ByteView publicKey, ByteView randomness);

private:
  Bytes seed_;
  MLKEM768PrivateKey mlkem_;
  X25519PrivateKey x25519_;
  Bytes publicKey_;  // pk_M || pk_X, kept because decapsulation hashes pk_X
};

// ML-DSA-65 (FIPS 204) with 32-byte seed keys and the empty context by default.
class MLDSA65PrivateKey {
public:
  static constexpr std::size_t seedByteCount = 32;
  static constexpr std::size_t publicKeyByteCount = 1952;
  static constexpr std::size_t signatureByteCount = 3309;
  MLDSA65PrivateKey();
  // From the 32-byte seed xi; throws invalidKey on a wrong size.
  explicit MLDSA65PrivateKey(ByteView seed);
  MLDSA65PrivateKey(const MLDSA65PrivateKey&);
  MLDSA65PrivateKey& operator=(const MLDSA65PrivateKey&);
  ~MLDSA65PrivateKey();

  Bytes seedRepresentation() const;
  Bytes publicKey() const;
  // A signature of `message` under `context` (at most 255 bytes; throws invalidParameter).
  Bytes signature(ByteView message, ByteView context = {}) const;
  // True when `signature` is valid for `message` and `context` under `publicKey`; never throws.
  static bool isValidSignature(ByteView signature, ByteView message, ByteView publicKey,
                               ByteView context = {}) noexcept;

private:
  Bytes seed_;
  Bytes secretKey_;
  Bytes publicKey_;
};

}  // namespace ruvo::platform
