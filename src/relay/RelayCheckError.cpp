#include "relay/RelayCheckError.hpp"

namespace ruvo {

std::string RelayCheckError::description() const {
  switch (case_) {
    case Case::rejected:
      return "Refused our messages (" + reason_ + ")";
    case Case::unreachable:
      return "Couldn't connect";
    case Case::notReturned:
      return "Accepted a message but didn't return it";
    case Case::notStored:
      return "Passes messages on but doesn't keep them for people who are offline";
  }
  return {};
}

}  // namespace ruvo
