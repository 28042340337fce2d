/*
 * Composes what a group's row shows: its name, a subtitle chosen by the group's state, a badge and
 * a timer mark. An active group's subtitle previews the last message, or gives the group's size
 * while there is none.
 */
#include "ui/groups/GroupRowContent.hpp"

#include <QCoreApplication>

#include "messenger/GroupSupport.hpp"
#include "messenger/Messenger.hpp"
#include "model/ChatGroup.hpp"
#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"

namespace ruvo {

namespace {

// Free functions have no class to supply a translation context, so the texts here are looked up
// under "GroupRow".
QString tr(const char* text) { return QCoreApplication::translate("GroupRow", text); }

QString inviterName(const ChatGroup& group, const Messenger& messenger) {
  if (const auto id = group.creatorContactID()) {
    if (const auto contact = messenger.contactWithID(*id)) {
      return QString::fromStdString(contact->name());
    }
  }
  return tr("a contact");
}

QString preview(const ChatGroup& group) {
  const auto last = group.lastMessage();
  if (!last) return groupSizeText(group);
  QString text;
  // Own messages and those without a sender id get no prefix. A message "Hi" with a file from Bo
  // becomes "Bo: ", the paperclip, then "Hi"; a sender without a name shows as "?".
  if (!last->outgoing() && last->senderID()) {
    const auto sender = last->senderName();
    text = (sender ? QString::fromStdString(*sender) : QStringLiteral("?")) + QStringLiteral(": ");
  }
  if (last->hasFile()) text += QStringLiteral("\U0001F4CE ");
  return text + QString::fromStdString(last->body());
}

}  // namespace

QString groupSizeText(const ChatGroup& group) {
  const auto session = openGroupSession(group);
  // A session that does not open counts as one person, so the text is then "1 person".
  const std::size_t count = session ? session->current.members.size() : 1;
  if (count == 1) return tr("1 person");
  return QString::number(count) + tr(" people");
}

GroupRowContent groupRowContent(const ChatGroup& group, const Messenger& messenger) {
  GroupRowContent content;
  content.name = QString::fromStdString(group.name());
  const ChatGroup::State state = group.state();
  switch (state) {
    case ChatGroup::State::invited:
      content.subtitle = tr("Invitation from ") + inviterName(group, messenger);
      break;
    case ChatGroup::State::joining:
      content.subtitle = tr("Joining…");
      break;
    case ChatGroup::State::active:
      content.subtitle = preview(group);
      break;
    case ChatGroup::State::left:
      content.subtitle = tr("You left");
      break;
    case ChatGroup::State::removed:
      content.subtitle = tr("You're no longer in this group");
      break;
    case ChatGroup::State::declined:
      content.subtitle = tr("Declined");
      break;
  }
  // An invitation shows "New" whatever its unread count. In the other states a count above zero is
  // the badge, and zero sets none.
  if (state == ChatGroup::State::invited) {
    content.badge = tr("New");
  } else if (const std::int64_t unread = group.unreadCount(); unread > 0) {
    content.badge = QString::number(unread);
  }
  // Only whether a time is set matters here, not how long it is.
  content.timerMark = group.disappearAfter().has_value();
  return content;
}

}  // namespace ruvo
