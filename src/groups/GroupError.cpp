#include "groups/GroupError.hpp"

namespace ruvo {

namespace {

// The limit appears in decimal between the two fixed pieces of the first text.
const std::string tooManyText =
    "A group can have up to " + std::to_string(GroupError::memberLimit) + " people, including you.";

}  // namespace

const char* GroupError::what() const noexcept {
  switch (case_) {
    case Case::tooMany:
      return tooManyText.c_str();
    case Case::needsNewerRuvo:
      return "They need to update Ruvo before they can join groups.";
    case Case::notConnected:
      return "You can only add people you have a working chat with.";
    case Case::noPublicRelays:
      return "Groups need at least one public relay. Add one in Settings \u25B8 Relays.";
    case Case::notAllowed:
      return "Only the person who made the group can do that.";
    case Case::emptyName:
      return "Give the group a name.";
  }
  return "";
}

std::string GroupError::description() const { return what(); }

}  // namespace ruvo
