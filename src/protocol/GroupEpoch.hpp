#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Bytes.hpp"
#include "protocol/GroupMember.hpp"
#include "protocol/WireCoding.hpp"

namespace ruvo {

// The key material of one group epoch as the creator sends it to every member.
struct GroupEpoch {
  std::uint32_t number = 0;
  Bytes secret;
  std::vector<GroupMember> members;
  std::vector<std::string> relays;
  std::optional<bool> shaped;  // true: this epoch's envelopes use the padded form

  static constexpr std::size_t maximumMembers = 10;
  static constexpr std::size_t maximumRelays = 8;
  static constexpr std::size_t maximumNameCharacters = 64;

  bool operator==(const GroupEpoch&) const = default;

  // Takes nothing; returns true when the epoch may be used: a 32-byte secret, 1 to 10 members with
  // distinct ids, 32-byte signing keys, names of at most 64 characters and absent or 32-byte key
  // hashes, and 1 to 8 "wss" relays on public hosts. Never throws.
  bool isAcceptable() const;

  // Takes nothing; returns the JSON object ("shaped" left out when absent).
  wire::Json toJson() const;
  // Takes a JSON value; returns the epoch; throws DecodingError for a missing or mistyped key.
  static GroupEpoch fromJson(const wire::Json& json);
};

}  // namespace ruvo
