#pragma once

#include <exception>

namespace ruvo {

// The one error of the cryptographic core and of every binary parser. Compared by case; carries no
// user-facing text and is never stored or sent.
class CryptoError : public std::exception {
 public:
  enum class Case {
    malformed,               // bytes or text without the expected shape
    decryptionFailed,        // authentication failed, or the message cannot belong to this state
    tooManySkippedMessages,  // a message lies too far ahead in its chain
    invitationAlreadyUsed,
    invitationExpired,
    invalidKey,       // a needed key is missing or key bytes are unusable
    messageTooLarge,  // a plaintext does not fit the largest size bucket
  };

  // An error of case `c`; never throws.
  explicit CryptoError(Case c) noexcept : case_(c) {}

  Case errorCase() const noexcept { return case_; }
  // The case's name, for diagnostics only.
  const char* what() const noexcept override;

  bool operator==(const CryptoError& other) const noexcept { return case_ == other.case_; }

 private:
  Case case_;
};

}  // namespace ruvo
