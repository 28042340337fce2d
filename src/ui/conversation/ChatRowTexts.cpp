/*
 * Turns a contact's state, last message, name and unread count into the small texts and the colour
 * of a chat-list row. The functions keep no state of their own, and the hue is built on the name's
 * hash.
 */
#include "ui/conversation/ChatRowTexts.hpp"

#include <QCoreApplication>
#include <QTextBoundaryFinder>

#include "model/ChatMessage.hpp"

namespace ruvo {

namespace {

// Looks texts up under "ContactRow", so translations filed under another context are not found.
QString tr(const char* text) { return QCoreApplication::translate("ContactRow", text); }

}  // namespace

QString contactStatusText(ContactState state, const ChatMessage* lastMessage) {
  switch (state) {
    case ContactState::invited:
      return tr("Waiting for invite to be used");
    case ContactState::connecting:
      return tr("Connecting…");
    case ContactState::connected:
      break;
    case ContactState::blocked:
      return tr("Blocked");
    case ContactState::ended:
      return tr("Contact left the chat");
    case ContactState::expired:
      return tr("Invite expired");
  }
  if (!lastMessage) return tr("Connected");
  const QString body = QString::fromStdString(lastMessage->body());
  return lastMessage->hasFile() ? QStringLiteral("\U0001F4CE ") + body : body;
}

QString avatarInitial(const QString& name) {
  if (name.isEmpty()) return QStringLiteral("?");
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
  const qsizetype end = graphemes.toNextBoundary();
  // Falls back to the whole name when no boundary is found. Upper case can be longer than its
  // source: "ß" gives "SS".
  return name.left(end > 0 ? end : name.size()).toUpper();
}

std::int64_t nameHash(const QString& name) {
  // Unsigned arithmetic wraps by definition; the result is the same bits as a wrapping signed sum.
  std::uint64_t hash = 0;
  // UCS-4 joins surrogate pairs, so an emoji adds one number: "Ab" gives 31 x (65 + 98) = 5053.
  for (const char32_t scalar : name.toUcs4()) hash += 31U * static_cast<std::uint64_t>(scalar);
  return static_cast<std::int64_t>(hash);
}

// For "Ab", 5053 % 360 is 13, a hue of about 0.036.
double avatarHue(const QString& name) {
  // The remainder of signed integers takes the dividend's sign.
  return static_cast<double>(nameHash(name) % 360) / 360.0;
}

QString unreadBadgeText(std::int64_t count) {
  return count >= 1 ? QString::number(count) : QString();
}

}  // namespace ruvo
