#pragma once

#include <optional>
#include <string>

namespace ruvo {

// Why a server probe failed; its description is the text the health book keeps as lastError.
class RelayCheckError {
 public:
  enum class Case { rejected, unreachable, notReturned, notStored };

  // Take the server's reason (rejected only); return the error. Never throw beyond allocation.
  static RelayCheckError rejected(std::string reason) {
    return {Case::rejected, std::move(reason)};
  }
  static RelayCheckError unreachable() { return {Case::unreachable, {}}; }
  static RelayCheckError notReturned() { return {Case::notReturned, {}}; }
  static RelayCheckError notStored() { return {Case::notStored, {}}; }

  Case errorCase() const noexcept { return case_; }
  // The server's reason of a rejection; empty for the other cases.
  const std::string& reason() const noexcept { return reason_; }
  // Takes nothing; returns the stored text ("Refused our messages (reason)", "Couldn't connect",
  // ...). Never throws beyond allocation.
  std::string description() const;

  // Same case and, for rejected, the same reason.
  bool operator==(const RelayCheckError&) const = default;

 private:
  RelayCheckError(Case c, std::string reason) : case_(c), reason_(std::move(reason)) {}
  Case case_;
  std::string reason_;
};

// The outcome of one probe: success, or failure with its error.
struct ProbeOutcome {
  std::optional<RelayCheckError> failure;

  // Take nothing or the error; return the outcome.
  static ProbeOutcome success() { return {}; }
  static ProbeOutcome failed(RelayCheckError error) { return {std::move(error)}; }
  bool isSuccess() const noexcept { return !failure.has_value(); }
  bool operator==(const ProbeOutcome&) const = default;
};

}  // namespace ruvo
