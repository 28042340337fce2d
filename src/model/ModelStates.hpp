#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ruvo {

// The four state types whose raw strings the models store. Each case's raw string is its own
// name; reading compares case-sensitively and never rewrites what is stored.

enum class ContactState { invited, connecting, connected, blocked, ended, expired };
enum class ChatGroupState { invited, joining, active, left, removed, declined };
enum class MessageStatus { sending, sent, delivered, failed, received };
enum class FileState { uploading, sent, waiting, downloading, available, failed };

// Take a case; return its raw string. Never throw.
std::string rawValue(ContactState state);
std::string rawValue(ChatGroupState state);
std::string rawValue(MessageStatus status);
std::string rawValue(FileState state);

// Take a stored string; return the case whose raw string equals it, or nothing. Never throw.
std::optional<ContactState> contactStateFromRaw(std::string_view raw);
std::optional<ChatGroupState> chatGroupStateFromRaw(std::string_view raw);
std::optional<MessageStatus> messageStatusFromRaw(std::string_view raw);
std::optional<FileState> fileStateFromRaw(std::string_view raw);

}  // namespace ruvo
