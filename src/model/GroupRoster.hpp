#pragma once

#include <QUuid>
#include <map>
#include <optional>
#include <vector>

#include "protocol/WireCoding.hpp"

namespace ruvo {

// The creator's bookkeeping of who belongs to a group, by contact. Kept sealed in
// ChatGroup::sealedRoster. A new group's roster is empty with both optionals absent.
struct GroupRoster {
  std::map<QUuid, QUuid> contacts;                    // member id -> contact id
  std::vector<QUuid> invited;                         // contact ids invited and not yet joined
  std::optional<std::map<QUuid, QUuid>> invitations;  // contact id -> invitation id
  std::optional<std::vector<QUuid>> departed;         // member ids that left

  bool operator==(const GroupRoster&) const = default;

  // Takes nothing; returns the JSON object; the UUID-keyed dictionaries are flat arrays of
  // key, value, key, value... Never throws.
  wire::Json toJson() const;
  // Takes a JSON value; returns the roster; throws DecodingError (also for a dictionary array
  // of odd length). A key given twice keeps the later pair.
  static GroupRoster fromJson(const wire::Json& json);
};

}  // namespace ruvo
