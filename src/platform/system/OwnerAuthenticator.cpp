#include "platform/system/OwnerAuthenticator.hpp"

#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/crypto/PlatformCrypto.hpp"

namespace ruvo::platform {

namespace {

struct Conversation {
  const PamOwnerAuthenticator::PasswordPrompt* prompt;
  const std::string* reason;
  // The password the user typed before asking, used for the first hidden question only.
  const std::optional<std::string>* password;
  bool passwordUsed = false;
  // A question went unanswered: the user declined it, or nothing here could answer it.
  bool userDeclined = false;
  bool unanswerable = false;
};

// Takes the conversation and PAM's question; returns the answer, or nothing to decline.
std::optional<std::string> answerFor(Conversation& conversation, const char* question) {
  if (*conversation.password) {
    if (conversation.passwordUsed) {
      conversation.unanswerable = true;
      return std::nullopt;
    }
    conversation.passwordUsed = true;
    return **conversation.password;
  }
  if (!*conversation.prompt) {
    conversation.unanswerable = true;
    return std::nullopt;
  }
  std::optional<std::string> answer =
      (*conversation.prompt)(*conversation.reason, question ? question : "");
  if (!answer) conversation.userDeclined = true;
  return answer;
}

void freeResponses(pam_response* responses, int count) {
  for (int i = 0; i < count; ++i) {
    if (responses[i].resp != nullptr) {
      secureWipe(responses[i].resp, std::strlen(responses[i].resp));
      std::free(responses[i].resp);
    }
  }
  std::free(responses);
}

// Answers PAM's questions: hidden prompts with the owner's password, messages with nothing.
// Anything it cannot answer ends the conversation, which fails the authentication.
int converse(int count, const pam_message** messages, pam_response** out, void* data) {
  if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
  auto* conversation = static_cast<Conversation*>(data);
  auto* responses = static_cast<pam_response*>(
      std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
  if (responses == nullptr) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    switch (messages[i]->msg_style) {
      case PAM_PROMPT_ECHO_OFF: {
        std::optional<std::string> answer = answerFor(*conversation, messages[i]->msg);
        if (!answer) {
          freeResponses(responses, count);
          return PAM_CONV_ERR;
        }
        responses[i].resp = strdup(answer->c_str());
        secureWipe(answer->data(), answer->size());
        if (responses[i].resp == nullptr) {
          freeResponses(responses, count);
          return PAM_BUF_ERR;
        }
        break;
      }
      case PAM_ERROR_MSG:
      case PAM_TEXT_INFO:
        break;
      default:
        conversation->unanswerable = true;
        freeResponses(responses, count);
        return PAM_CONV_ERR;
    }
  }
  *out = responses;
  return PAM_SUCCESS;
}

std::optional<std::string> currentUserName() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    return std::nullopt;
  }
  return std::string(found->pw_name);
}

}  // namespace

PamOwnerAuthenticator::PamOwnerAuthenticator(PasswordPrompt prompt, std::string service)
    : prompt_(std::move(prompt)), service_(std::move(service)) {}

OwnerAuthenticator::Result PamOwnerAuthenticator::authenticate(
    const std::string& reason, const std::optional<std::string>& password) {
  const std::optional<std::string> user = currentUserName();
  if (!user) return Result::unavailable;
  Conversation conversation{&prompt_, &reason, &password};
  const pam_conv conv{&converse, &conversation};
  pam_handle_t* handle = nullptr;
  if (pam_start(service_.c_str(), user->c_str(), &conv, &handle) != PAM_SUCCESS) {
    return Result::unavailable;
  }
  int status = pam_authenticate(handle, PAM_DISALLOW_NULL_AUTHTOK);
  if (status == PAM_SUCCESS) status = pam_acct_mgmt(handle, PAM_DISALLOW_NULL_AUTHTOK);
  pam_end(handle, status);
  if (status == PAM_SUCCESS) return Result::confirmed;
  // Modules report a missing answer in their own ways (some as a wrong password): what went
  // unanswered decides.
  if (conversation.unanswerable) return Result::unavailable;
  if (conversation.userDeclined) return Result::cancelled;
  switch (status) {
    case PAM_AUTH_ERR:
    case PAM_MAXTRIES:
    case PAM_USER_UNKNOWN:
    case PAM_ACCT_EXPIRED:
    case PAM_NEW_AUTHTOK_REQD:
    case PAM_PERM_DENIED:
      return Result::refused;
    default:
      return Result::unavailable;
  }
}

}  // namespace ruvo::platform
