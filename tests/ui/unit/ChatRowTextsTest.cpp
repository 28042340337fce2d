// What a chat-list row shows of a contact: the status line by state, the avatar's initial and
// colour from the name, and the unread badge.
#include <gtest/gtest.h>

#include <QUuid>

#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"
#include "model/TestStorageKey.hpp"
#include "ui/conversation/ChatRowTexts.hpp"

namespace ruvo::test {
namespace {

TEST(ChatRowTexts, TheNameGivesTheInitialAndAHueWhatEverItsOrder) {
  struct Case {
    QString name;
    std::int64_t hash;
    QString initial;
  };
  const Case cases[] = {
      {QStringLiteral("abc"), 9114, QStringLiteral("A")},
      {QStringLiteral("cab"), 9114, QStringLiteral("C")},  // an anagram: the same colour
      {QString(), 0, QStringLiteral("?")},
      {QStringLiteral("élan"), 31 * (0xE9 + 'l' + 'a' + 'n'), QStringLiteral("É")},
      // A decomposed accent belongs to its letter: one character, both scalars hashed.
      {QStringLiteral("e\u0301mile"), 31 * ('e' + 0x301 + 'm' + 'i' + 'l' + 'e'),
       QStringLiteral("E\u0301")},
      {QStringLiteral("Locked"), 31 * ('L' + 'o' + 'c' + 'k' + 'e' + 'd'), QStringLiteral("L")},
      // A scalar beyond 16 bits counts once, not as its two UTF-16 halves.
      {QStringLiteral("\U0001F600"), 31 * 0x1F600, QStringLiteral("\U0001F600")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    EXPECT_EQ(nameHash(c.name), c.hash);
    EXPECT_DOUBLE_EQ(avatarHue(c.name), static_cast<double>(c.hash % 360) / 360.0);
    EXPECT_EQ(avatarInitial(c.name), c.initial);
  }
  EXPECT_DOUBLE_EQ(avatarHue(QStringLiteral("abc")), 114.0 / 360.0);
  EXPECT_DOUBLE_EQ(avatarHue(QString()), 0.0);
}

TEST(ChatRowTexts, TheBadgeShowsTheCountFromOne) {
  EXPECT_EQ(unreadBadgeText(0), QString());
  EXPECT_EQ(unreadBadgeText(1), QStringLiteral("1"));
  EXPECT_EQ(unreadBadgeText(120), QStringLiteral("120"));
}

class ContactStatusText : public TestStorageKey {};

TEST_F(ContactStatusText, FollowsTheStateAndPreviewsTheLastMessageOfAConnectedChat) {
  const struct {
    ContactState state;
    const char* text;
  } states[] = {
      {ContactState::invited, "Waiting for invite to be used"},
      {ContactState::connecting, "Connecting…"},
      {ContactState::blocked, "Blocked"},
      {ContactState::ended, "Contact left the chat"},
      {ContactState::expired, "Invite expired"},
      {ContactState::connected, "Connected"},
  };
  for (const auto& c : states) {
    EXPECT_EQ(contactStatusText(c.state, nullptr), QString::fromUtf8(c.text));
  }

  const auto text = ChatMessage::create(QUuid::createUuid(), "see you\nat eight", true, dateNow(),
                                        ChatMessage::Status::sent);
  EXPECT_EQ(contactStatusText(ContactState::connected, text.get()),
            QStringLiteral("see you\nat eight"))
      << "the whole body: the row cuts it when drawing";
  EXPECT_EQ(contactStatusText(ContactState::blocked, text.get()), QStringLiteral("Blocked"));
  const auto file = ChatMessage::create(QUuid::createUuid(), "photo.png", false, dateNow(),
                                        ChatMessage::Status::received);
  file->setSealedFile(Bytes{1});
  EXPECT_EQ(contactStatusText(ContactState::connected, file.get()),
            QStringLiteral("\U0001F4CE photo.png"));

  // A stored state this version does not know reads as ended.
  const auto contact = Contact::create("Eve", Contact::State::connected, {});
  contact->setStateRaw("archived");
  EXPECT_EQ(contactStatusText(contact->state(), nullptr), QStringLiteral("Contact left the chat"));
}

}  // namespace
}  // namespace ruvo::test
