#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "crypto/CryptoError.hpp"
#include "crypto/DoubleRatchet.hpp"
#include "platform/crypto/PlatformCrypto.hpp"

namespace ruvo::testing {

// The case of the CryptoError that `f` throws, or nothing (with a test failure) when it throws
// none.
inline std::optional<CryptoError::Case> errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const CryptoError& e) {
    return e.errorCase();
  }
  ADD_FAILURE() << "expected a CryptoError";
  return std::nullopt;
}

// Two fresh ratchets that share a session secret, before any message.
struct RatchetPair {
  Bytes sessionSecret;
  DoubleRatchet initiator;
  DoubleRatchet responder;
};

inline RatchetPair makePair(bool sparse) {
  platform::X25519PrivateKey responderKey;
  Bytes secret = platform::secureRandomBytes(32);
  return RatchetPair{secret,
                     DoubleRatchet::startAsInitiator(secret, responderKey.publicKey(), sparse),
                     DoubleRatchet::startAsResponder(secret, responderKey.rawRepresentation())};
}

// A short padded-size plaintext carrying `text`.
inline Bytes plaintextOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

}  // namespace ruvo::testing
