#pragma once

#include <exception>
#include <string>

namespace ruvo {

// The error of every group operation; its text is shown to the user as it stands.
class GroupError : public std::exception {
 public:
  // A group holds at most this many people, the creator included.
  static constexpr int memberLimit = 10;

  enum class Case {
    tooMany,
    needsNewerRuvo,
    notConnected,
    noPublicRelays,
    notAllowed,
    emptyName,
  };

  // Takes a case; returns its error. Never throws.
  explicit GroupError(Case c) noexcept : case_(c) {}

  Case errorCase() const noexcept { return case_; }
  // Takes nothing; returns the user-facing text of the case.
  std::string description() const;
  // The same text, for generic handlers.
  const char* what() const noexcept override;

  bool operator==(const GroupError& other) const noexcept { return case_ == other.case_; }

 private:
  Case case_;
};

}  // namespace ruvo
