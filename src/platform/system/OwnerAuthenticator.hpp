#pragma once

#include <functional>
#include <optional>
#include <string>

namespace ruvo::platform {

// Confirms that the person at the machine is its owner, through the system's own authentication.
class OwnerAuthenticator {
 public:
  enum class Result {
    confirmed,    // the system authenticated the owner
    refused,      // the system asked and refused: a wrong password, or its policy says no
    cancelled,    // the user declined to answer the system's question
    unavailable,  // the system could not ask (no way to prompt, no service, aborted)
  };
  virtual ~OwnerAuthenticator() = default;
  // Takes the reason shown with the prompt and, when the user already typed it, the password to
  // answer the system's question with; blocks until the system has decided (call it off the GUI
  // thread); never throws.
  virtual Result authenticate(const std::string& reason,
                              const std::optional<std::string>& password = std::nullopt) = 0;
};

// Authenticates the current user through PAM (the service "ruvo", which the app installs). A
// password handed to `authenticate` answers PAM's first hidden question, once. Without it the
// password comes from `prompt`, which receives the reason and PAM's prompt text and returns the
// typed password, or nothing when the user declined (`cancelled`). A question nothing can answer
// (a second one, a visible one, any without a password or prompt) means PAM cannot ask here: the
// result is `unavailable`, whatever the module makes of the missing answer.
class PamOwnerAuthenticator final : public OwnerAuthenticator {
 public:
  using PasswordPrompt =
      std::function<std::optional<std::string>(const std::string& reason, const std::string& text)>;

  // Takes the prompt and the PAM service name.
  explicit PamOwnerAuthenticator(PasswordPrompt prompt = {}, std::string service = "ruvo");
  Result authenticate(const std::string& reason,
                      const std::optional<std::string>& password = std::nullopt) override;

 private:
  PasswordPrompt prompt_;
  std::string service_;
};

}  // namespace ruvo::platform
