#pragma once

#include <utility>

#include "platform/Bytes.hpp"

struct secp256k1_context_struct;

namespace ruvo {

// A secp256k1 key pair for BIP-340 Schnorr signatures over Nostr event ids. It only exists with a
// valid secret and its x-only public key; the secret is wiped when the key is destroyed.
class SchnorrKey {
 public:
  // Takes a 32-byte secret; returns its key; throws CryptoError(invalidKey) for any other length,
  // a secret libsecp256k1 refuses (zero, not below the group order) or a failed public key.
  static SchnorrKey fromSecret(ByteView secret);
  // Takes a seed; returns the key of the first valid candidate hkdf(seed, "nostr-signing/" + n),
  // n = 0, 1, ...; the same seed always gives the same key. Never throws.
  static SchnorrKey fromSeed(ByteView seed);

  SchnorrKey(const SchnorrKey&) = default;
  SchnorrKey& operator=(const SchnorrKey&) = default;
  SchnorrKey(SchnorrKey&&) noexcept = default;
  SchnorrKey& operator=(SchnorrKey&&) noexcept = default;
  ~SchnorrKey();

  const Bytes& secret() const noexcept { return secret_; }
  const Bytes& publicKey() const noexcept { return publicKey_; }

  // Takes a 32-byte message and 32 auxiliary random bytes; returns the 64-byte BIP-340 signature;
  // throws CryptoError(invalidKey) when signing fails. Other lengths stop the process.
  Bytes sign(ByteView message, ByteView auxiliaryRandomness) const;
  // Takes a 32-byte message; returns its signature with 32 fresh auxiliary bytes; throws as above.
  Bytes sign(ByteView message) const;
  // Takes a signature, a message and an x-only public key; returns true only for a valid 64-byte
  // BIP-340 signature of the 32-byte message under that 32-byte key. Never throws.
  static bool verify(ByteView signature, ByteView message, ByteView publicKey) noexcept;

  // The process-wide libsecp256k1 context, made and randomized once on first use.
  static const secp256k1_context_struct* sharedContext();

 private:
  SchnorrKey(Bytes secret, Bytes publicKey)
      : secret_(std::move(secret)), publicKey_(std::move(publicKey)) {}
  Bytes secret_;
  Bytes publicKey_;
};

}  // namespace ruvo
