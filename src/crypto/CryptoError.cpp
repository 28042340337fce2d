#include "crypto/CryptoError.hpp"

namespace ruvo {

const char* CryptoError::what() const noexcept {
  switch (case_) {
    case Case::malformed:
      return "malformed";
    case Case::decryptionFailed:
      return "decryptionFailed";
    case Case::tooManySkippedMessages:
      return "tooManySkippedMessages";
    case Case::invitationAlreadyUsed:
      return "invitationAlreadyUsed";
    case Case::invitationExpired:
      return "invitationExpired";
    case Case::invalidKey:
      return "invalidKey";
    case Case::messageTooLarge:
      return "messageTooLarge";
  }
  return "CryptoError";
}

}  // namespace ruvo
