#pragma once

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

  bool operator==(const GroupEpoch&) const = default;

  // Takes nothing; returns the JSON object ("shaped" left out when absent).
  wire::Json toJson() const;
  // Takes a JSON value; returns the epoch; throws DecodingError for a missing or mistyped key.
  static GroupEpoch fromJson(const wire::Json& json);
};

}  // namespace ruvo
