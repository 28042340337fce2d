#pragma once

#include <memory>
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

  // Copies share the one immutable pair; a moved-from key still holds it.
  SchnorrKey(const SchnorrKey&) = default;
  SchnorrKey& operator=(const SchnorrKey&) = default;
  SchnorrKey(SchnorrKey&& other) noexcept : pair_(other.pair_) {}
  SchnorrKey& operator=(SchnorrKey&& other) noexcept {
    pair_ = other.pair_;
    return *this;
  }
  ~SchnorrKey() = default;

  const Bytes& secret() const noexcept { return pair_->secret; }
  const Bytes& publicKey() const noexcept { return pair_->publicKey; }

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
  struct Pair {
    Pair(Bytes secretBytes, Bytes publicKeyBytes)
        : secret(std::move(secretBytes)), publicKey(std::move(publicKeyBytes)) {}
    Pair(const Pair&) = delete;
    Pair& operator=(const Pair&) = delete;
    ~Pair();
    Bytes secret;
    Bytes publicKey;
  };
  SchnorrKey(Bytes secret, Bytes publicKey);
  // Shared by every copy: mailbox keys are handed to caches, listeners and plans at every
  // planning, and each copy made and wiped its own bytes. The secret is wiped with the last copy.
  std::shared_ptr<const Pair> pair_;
};

}  // namespace ruvo
