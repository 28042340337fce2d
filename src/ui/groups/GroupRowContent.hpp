#pragma once

#include <QString>

namespace ruvo {

class ChatGroup;
class Messenger;

// What the chat list shows of one group, decided apart from drawing: its name, where the user
// stands in it or what was said last, the badge and whether messages disappear. Every text comes
// from other people or the group's data and is shown as plain text.
struct GroupRowContent {
  QString name;
  QString subtitle;
  QString badge;  // empty: no badge
  bool timerMark = false;
  bool operator==(const GroupRowContent&) const = default;
};

// Takes a group and the messenger that finds its inviter; returns the row's content. Reads the
// group's fields, messages and session, so a watcher that tracks the call follows them. Never
// throws beyond allocation.
GroupRowContent groupRowContent(const ChatGroup& group, const Messenger& messenger);

// Takes a group; returns its size as the screens write it: "1 person" for one member or a session
// that does not open, else the current epoch's count followed by " people" (0 for an empty list).
QString groupSizeText(const ChatGroup& group);

}  // namespace ruvo
