#pragma once

#include <QString>
#include <QUuid>
#include <optional>

namespace ruvo {

// What a notification of a received message says, if anything: nothing while notifications are
// off or while the user looks at that very chat; the chat's name and the text with previews on;
// only that something arrived with previews off.
struct NotificationPolicy {
  struct Incoming {
    QUuid chat;
    bool isGroup = false;
    QString chatName;                   // the contact's or the group's name
    std::optional<QString> senderName;  // a group message's sender, when known
    QString body;
    bool hasFile = false;
  };
  struct Content {
    QString title;
    QString body;
    bool operator==(const Content&) const = default;
  };
  struct Situation {
    bool notificationsEnabled = true;
    bool previews = false;
    bool appActive = false;
    std::optional<QUuid> selectedChat;
  };

  // Takes the message and the situation; returns the notification's title and body, or nothing
  // when no notification is due. Never throws.
  static std::optional<Content> content(const Incoming& incoming, const Situation& situation);
};

}  // namespace ruvo
