#pragma once

#include <gtest/gtest.h>

#include <QUuid>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "crypto/CryptoError.hpp"
#include "groups/GroupSession.hpp"
#include "platform/crypto/PlatformCrypto.hpp"
#include "protocol/GroupEpoch.hpp"

namespace ruvo::test {

inline constexpr const char* testRelay = "wss://relay1.example.com";

// One person in a test group: a member id and the private halves of its keys.
struct Person {
  QUuid id;
  std::string name;
  Bytes signingSeed;
  std::optional<Bytes> postQuantumSeed;

  // Takes nothing; returns the epoch entry of this person, with the key hash when it has a seed.
  GroupMember member() const {
    GroupMember m{id, name, platform::Ed25519PrivateKey(signingSeed).publicKey(), std::nullopt};
    if (postQuantumSeed) {
      m.postQuantumKeyHash =
          platform::SHA256::hash(platform::MLDSA65PrivateKey(*postQuantumSeed).publicKey());
    }
    return m;
  }
};

// Takes a distinct number and whether a post-quantum key is wanted; returns a person.
inline Person makePerson(std::uint8_t n, bool postQuantum = false) {
  Person p{QUuid::createUuid(), "member " + std::to_string(n), Bytes(32, n), std::nullopt};
  if (postQuantum) p.postQuantumSeed = Bytes(32, static_cast<std::uint8_t>(n + 100));
  return p;
}

inline GroupEpoch makeEpoch(std::uint32_t number, const std::vector<Person>& people,
                            std::optional<bool> shaped = std::nullopt) {
  GroupEpoch epoch{number, platform::secureRandomBytes(32), {}, {testRelay}, shaped};
  for (const Person& p : people) epoch.members.push_back(p.member());
  return epoch;
}

inline GroupSession sessionFor(const QUuid& group, const Person& p, const GroupEpoch& epoch) {
  return GroupSession::fromEpoch(group, p.id, p.signingSeed, p.postQuantumSeed, epoch);
}

// Takes an action; returns the CryptoError case it threw, or nothing when it threw none.
inline std::optional<CryptoError::Case> cryptoErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const CryptoError& error) {
    return error.errorCase();
  }
  return std::nullopt;
}

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace ruvo::test
