/*
 * Decides whether an incoming message is announced and with which title and text; no value means
 * no notification.
 */
#include "app/NotificationPolicy.hpp"

namespace ruvo {

std::optional<NotificationPolicy::Content> NotificationPolicy::content(const Incoming& incoming,
                                                                      const Situation& situation) {
  if (!situation.notificationsEnabled) return std::nullopt;
  // The user is looking at this chat.
  if (situation.appActive && situation.selectedChat == incoming.chat) return std::nullopt;
  // Without previews, neither the chat, the sender nor the text is revealed.
  if (!situation.previews) {
    return Content{QStringLiteral("Ruvo"),
                   incoming.hasFile ? QStringLiteral("New file") : QStringLiteral("New message")};
  }
  QString body = incoming.hasFile ? QStringLiteral("\U0001F4CE ") + incoming.body : incoming.body;
  // The name goes before the clip: "Ann: 📎 plan".
  if (incoming.isGroup) {
    body = incoming.senderName.value_or(QStringLiteral("Someone")) + QStringLiteral(": ") + body;
  }
  return Content{incoming.chatName, body};
}

}  // namespace ruvo
