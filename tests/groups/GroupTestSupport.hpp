#pragma once

#include <gtest/gtest.h>

#include <QUuid>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "TestBytes.hpp"
#include "crypto/CryptoError.hpp"
#include "groups/GroupPeople.hpp"
#include "groups/GroupSession.hpp"
#include "platform/crypto/PlatformCrypto.hpp"
#include "protocol/GroupEpoch.hpp"

namespace ruvo::test {

inline constexpr const char* testRelay = "wss://relay1.example.com";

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

// Takes an action; returns the CryptoError case it threw, or nothing when it threw none.
inline std::optional<CryptoError::Case> cryptoErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const CryptoError& error) {
    return error.errorCase();
  }
  return std::nullopt;
}

}  // namespace ruvo::test
