#pragma once

// People of test and benchmark groups, without any test framework.

#include <QUuid>
#include <optional>
#include <string>

#include "groups/GroupSession.hpp"
#include "platform/crypto/PlatformCrypto.hpp"
#include "protocol/GroupEpoch.hpp"

namespace ruvo::test {

// One person in a group: a member id and the private halves of its keys.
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

// Takes a group id, a person and an epoch that lists it; returns the person's session.
inline GroupSession sessionFor(const QUuid& group, const Person& p, const GroupEpoch& epoch) {
  return GroupSession::fromEpoch(group, p.id, p.signingSeed, p.postQuantumSeed, epoch);
}

}  // namespace ruvo::test
