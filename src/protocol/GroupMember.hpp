#pragma once

#include <QUuid>
#include <optional>
#include <string>

#include "platform/Bytes.hpp"
#include "protocol/WireCoding.hpp"

namespace ruvo {

// One member of one group epoch: its id inside the group, display name, Ed25519 public key and,
// once announced, the SHA-256 of its ML-DSA-65 public key.
struct GroupMember {
  QUuid id;
  std::string name;
  Bytes signingKey;
  std::optional<Bytes> postQuantumKeyHash;

  bool operator==(const GroupMember&) const = default;

  // Takes nothing; returns the JSON object (bytes in Base64, the hash left out when absent).
  wire::Json toJson() const;
  // Takes a JSON value; returns the member; throws DecodingError for a missing or mistyped key.
  static GroupMember fromJson(const wire::Json& json);
};

}  // namespace ruvo
