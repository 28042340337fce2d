#include "model/ModelStates.hpp"

#include <array>
#include <cstddef>

namespace ruvo {

namespace {

constexpr std::array<std::string_view, 6> contactNames{"invited", "connecting", "connected",
                                                       "blocked", "ended",      "expired"};
constexpr std::array<std::string_view, 6> groupNames{"invited", "joining", "active",
                                                     "left",    "removed", "declined"};
constexpr std::array<std::string_view, 5> statusNames{"sending", "sent", "delivered", "failed",
                                                      "received"};
constexpr std::array<std::string_view, 6> fileNames{"uploading",   "sent",      "waiting",
                                                    "downloading", "available", "failed"};

template <typename Enum, std::size_t N>
std::optional<Enum> fromRaw(const std::array<std::string_view, N>& names, std::string_view raw) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == raw) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

}  // namespace

std::string rawValue(ContactState s) { return std::string(contactNames[std::size_t(s)]); }
std::string rawValue(ChatGroupState s) { return std::string(groupNames[std::size_t(s)]); }
std::string rawValue(MessageStatus s) { return std::string(statusNames[std::size_t(s)]); }
std::string rawValue(FileState s) { return std::string(fileNames[std::size_t(s)]); }

std::optional<ContactState> contactStateFromRaw(std::string_view raw) {
  return fromRaw<ContactState>(contactNames, raw);
}
std::optional<ChatGroupState> chatGroupStateFromRaw(std::string_view raw) {
  return fromRaw<ChatGroupState>(groupNames, raw);
}
std::optional<MessageStatus> messageStatusFromRaw(std::string_view raw) {
  return fromRaw<MessageStatus>(statusNames, raw);
}
std::optional<FileState> fileStateFromRaw(std::string_view raw) {
  return fromRaw<FileState>(fileNames, raw);
}

}  // namespace ruvo
