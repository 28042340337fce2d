#pragma once

#include <QUuid>
#include <string>

#include "protocol/GroupMember.hpp"

namespace ruvo {

// Takes a member of a group and the group's id; returns the member's safety code: six groups of
// five digits joined by single blanks (35 characters), the same on every device of the group, as
// it depends only on the group, the member's id and the member's public signing keys. Never
// throws.
std::string safetyCode(const GroupMember& member, const QUuid& groupID);

}  // namespace ruvo
