#include "crypto/SchnorrKey.hpp"

#include <secp256k1.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_schnorrsig.h>

#include <cstdlib>
#include <string>

#include "crypto/CryptoError.hpp"
#include "crypto/KeyDerivation.hpp"
#include "crypto/Random.hpp"
#include "crypto/SecretBytes.hpp"
#include "platform/crypto/PlatformCrypto.hpp"

namespace ruvo {

namespace {

secp256k1_context* makeContext() {
  secp256k1_context* context = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  if (context == nullptr) std::abort();
  Bytes seed = randomBytes(32);
  // Blinding only; signing stays correct when randomization is refused.
  if (secp256k1_context_randomize(context, seed.data()) != 1) {
    // Nothing to do: an unblinded context still signs correctly.
  }
  wipe(seed);
  return context;
}

const secp256k1_context* context() {
  static secp256k1_context* const shared = makeContext();  // thread-safe once-only initializer
  return shared;
}

// Scrubs the key pair on every path out of the function that made it.
struct KeypairGuard {
  secp256k1_keypair keypair;
  ~KeypairGuard() { platform::secureWipe(&keypair, sizeof keypair); }
};

}  // namespace

const secp256k1_context_struct* SchnorrKey::sharedContext() { return context(); }

SchnorrKey::Pair::~Pair() { wipe(secret); }

SchnorrKey::SchnorrKey(Bytes secret, Bytes publicKey)
    : pair_(std::make_shared<const Pair>(std::move(secret), std::move(publicKey))) {}

SchnorrKey SchnorrKey::fromSecret(ByteView secret) {
  if (secret.size() != 32) throw CryptoError(CryptoError::Case::invalidKey);
  KeypairGuard guard;
  secp256k1_xonly_pubkey xonly;
  Bytes publicKey(32);
  if (secp256k1_keypair_create(context(), &guard.keypair, secret.data()) != 1 ||
      secp256k1_keypair_xonly_pub(context(), &xonly, nullptr, &guard.keypair) != 1 ||
      secp256k1_xonly_pubkey_serialize(context(), publicKey.data(), &xonly) != 1) {
    throw CryptoError(CryptoError::Case::invalidKey);
  }
  return SchnorrKey(Bytes(secret.begin(), secret.end()), std::move(publicKey));
}

SchnorrKey SchnorrKey::fromSeed(ByteView seed) {
  for (std::uint64_t n = 0;; ++n) {
    Bytes candidate = hkdf(seed, {}, "nostr-signing/" + std::to_string(n), 32);
    try {
      SchnorrKey key = fromSecret(candidate);
      wipe(candidate);
      return key;
    } catch (const CryptoError&) {
      wipe(candidate);  // an invalid candidate (probability about 2^-128): try the next label
    }
  }
}

Bytes SchnorrKey::sign(ByteView message, ByteView auxiliaryRandomness) const {
  if (message.size() != 32 || auxiliaryRandomness.size() != 32) std::abort();
  KeypairGuard guard;
  if (secp256k1_keypair_create(context(), &guard.keypair, secret().data()) != 1) {
    throw CryptoError(CryptoError::Case::invalidKey);
  }
  Bytes signature(64);
  if (secp256k1_schnorrsig_sign32(context(), signature.data(), message.data(), &guard.keypair,
                                  auxiliaryRandomness.data()) != 1) {
    throw CryptoError(CryptoError::Case::invalidKey);
  }
  return signature;
}

Bytes SchnorrKey::sign(ByteView message) const { return sign(message, randomBytes(32)); }

bool SchnorrKey::verify(ByteView signature, ByteView message, ByteView publicKey) noexcept {
  if (signature.size() != 64 || message.size() != 32 || publicKey.size() != 32) return false;
  secp256k1_xonly_pubkey parsed;
  if (secp256k1_xonly_pubkey_parse(context(), &parsed, publicKey.data()) != 1) return false;
  return secp256k1_schnorrsig_verify(context(), signature.data(), message.data(), 32, &parsed) == 1;
}

}  // namespace ruvo
