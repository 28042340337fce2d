#pragma once

#include <QUuid>
#include <optional>
#include <string>
#include <vector>

#include "platform/Bytes.hpp"
#include "protocol/WireCoding.hpp"

namespace ruvo {

// This user's own data for a group it was invited to, kept from the invitation until the group's
// first key arrives. Kept sealed in ChatGroup::sealedJoin.
struct GroupJoin {
  QUuid memberID;
  Bytes signingKey;  // raw 32-byte Curve25519 signing private key
  std::string name;
  std::optional<std::vector<std::string>> invitedWith;
  std::optional<QUuid> invitation;
  std::optional<Bytes> postQuantumSeed;

  bool operator==(const GroupJoin&) const = default;

  // Takes nothing; returns the JSON object, absent optionals left out. Never throws.
  wire::Json toJson() const;
  // Takes a JSON value; returns the join (optionals absent when missing or null); throws
  // DecodingError.
  static GroupJoin fromJson(const wire::Json& json);
};

}  // namespace ruvo
