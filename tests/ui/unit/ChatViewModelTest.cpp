/*
 * Drives the model behind an open chat with one contact against a real store and a clock the tests
 * move by hand. A test either changes the stored contact and reads what the model shows, or calls
 * one of the model's actions and reads the contact back. What an action does to the contact is
 * checked straight after the call, while changes that reach the model or the detail selector by
 * notice are awaited with `eventually`. The contact's pointer stays with the test, so its fields
 * can still be read after the chat has changed or deleted it.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "model/SealedBox.hpp"
#include "ui/common/ClockChanges.hpp"
#include "ui/common/Router.hpp"
#include "ui/conversation/ChatViewModel.hpp"
#include "ui/conversation/DetailSelector.hpp"
#include "ui/unit/AppTestSupport.hpp"
#include "ui/unit/ChatTestSupport.hpp"

namespace ruvo::test {
namespace {

class ChatViewModelTest : public ChatFixture {
 protected:
  std::unique_ptr<ChatViewModel> open(const std::shared_ptr<Contact>& contact, bool active = true) {
    auto chat = std::make_unique<ChatViewModel>(messenger.get(), rig.clock);
    // Set before the contact, so that a chat opened as inactive is already in the background when
    // it gets its contact. Otherwise the unread count that the marking test expects to survive
    // opening could be cleared first.
    chat->setApplicationActive(active);
    chat->setContactId(idText(contact->id()));
    return chat;
  }
};

TEST_F(ChatViewModelTest, HeaderAndMenuFollowTheContact) {
  // `sendable` gives the contact a ratchet and an address book, `timer` is in seconds (empty means
  // off), and `selectedTimer` is the index of the menu's choice, or -1 for none. For example,
  // 86400 seconds is choice 4, while 120 matches no choice.
  struct Case {
    std::string state;
    bool sendable;
    bool verified;
    std::optional<std::int64_t> timer;
    bool safetyCode;
    QString subtitle;
    QString blockText;
    int selectedTimer;
    bool invitationPanel;
  };
  const QString encrypted = QStringLiteral("End-to-end encrypted · ");
  const std::vector<Case> cases{
      {"invited", false, false, {}, false, "Waiting for invite", "Block", 0, true},
      {"expired", false, false, {}, false, "Invite expired", "Block", 0, true},
      {"connecting", false, false, {}, false, "Connecting…", "Block", 0, false},
      {"connected", true, false, 86400, true,
       encrypted + "not verified · messages disappear after 1 day", "Block", 4, false},
      {"connected", true, true, {}, true, encrypted + "verified", "Block", 0, false},
      // A timer that is none of the choices selects none; the subtitle still says it.
      {"connected", true, false, 120, false,
       encrypted + "not verified · messages disappear after 2 minutes", "Block", -1, false},
      {"blocked", true, false, {}, false, "Blocked", "Unblock", 0, false},
      {"ended", false, false, {}, false, "Chat ended", "Block", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state + " " + c.subtitle.toStdString());
    auto contact =
        c.sendable ? insertSendableContact(context(), "Ana") : addContact("Ana", c.state, 1000);
    // Needed for the sendable contacts, which are always created as connected: the blocked case
    // gets its state here.
    contact->setStateRaw(c.state);
    contact->setIsVerified(c.verified);
    contact->setDisappearAfter(c.timer);
    // Sealed separately from the state, so the connected case with the 120-second timer shows that
    // a connected chat can still lack a safety code.
    if (c.safetyCode) contact->setSealedSafetyCode(SealedBox::sealText(std::string(60, '1')));
    context().save();
    const auto chat = open(contact);
    EXPECT_EQ(chat->title(), "Ana");
    EXPECT_EQ(chat->subtitle(), c.subtitle);
    EXPECT_EQ(chat->blockText(), c.blockText);
    EXPECT_EQ(chat->selectedTimer(), c.selectedTimer);
    EXPECT_EQ(chat->showsInvitationPanel(), c.invitationPanel);
    EXPECT_EQ(chat->hasSafetyCode(), c.safetyCode);
    // The blocked case has a ratchet and addresses too, so having the keys is not enough: the
    // state decides.
    EXPECT_EQ(chat->canSend(), c.state == "connected");
    EXPECT_EQ(chat->verifyHelp(), c.verified ? QStringLiteral("Security code verified")
                                             : QStringLiteral("Compare security codes with Ana"));
    // Each case makes its own "Ana"; removing her leaves the next case a store without the earlier
    // one.
    context().remove(contact);
    context().save();
  }
}

TEST_F(ChatViewModelTest, AFailedTimerChangeShowsItsAlertUntilOkRestoresTheTitle) {
  const auto contact = insertSendableContact(context(), "Ana");
  const auto chat = open(contact);
  // While this is set the timer change fails, which raises the alert the test needs.
  locked = true;
  chat->chooseTimer(1);
  EXPECT_EQ(chat->errorTitle(), "Couldn't change disappearing messages");
  const QString first = chat->error();
  EXPECT_FALSE(first.isEmpty());
  // A second failure while the alert shows replaces its text.
  chat->showSendError(QStringLiteral("Files can be up to 25 MB."));
  EXPECT_EQ(chat->error(), "Files can be up to 25 MB.");
  // The title stays with the first failure, because a send error replaces just the text while an
  // alert is showing. Dismissing clears the text and puts the send title back.
  EXPECT_EQ(chat->errorTitle(), "Couldn't change disappearing messages");
  chat->dismissError();
  EXPECT_TRUE(chat->error().isEmpty());
  EXPECT_EQ(chat->errorTitle(), "Couldn't send");
  locked = false;
  // Choice 5 is seven days: 7 × 86400 = 604800 seconds. With the key back the change is stored and
  // no alert appears.
  chat->chooseTimer(5);
  EXPECT_TRUE(chat->error().isEmpty());
  EXPECT_EQ(contact->disappearAfter(), 604800);
}

TEST_F(ChatViewModelTest, RenameKeepsTheOldNameForAnEmptyFieldAndStoresOthersAsTyped) {
  const auto contact = addContact("Ana", "connected", 1000);
  const auto chat = open(contact);
  chat->rename(QString());
  EXPECT_EQ(contact->name(), "Ana");
  // Only a truly empty name is refused; blanks are neither trimmed nor treated as empty.
  chat->rename(QStringLiteral("  "));
  EXPECT_EQ(contact->name(), "  ");
}

TEST_F(ChatViewModelTest, BlockAndUnblockSwapTheMenuItem) {
  const auto contact = insertSendableContact(context(), "Ana");
  const auto chat = open(contact);
  chat->toggleBlock();
  EXPECT_EQ(contact->state(), Contact::State::blocked);
  // The contact's state has changed by the time the call returns, but the menu text follows later,
  // so it is waited for before the next toggle.
  ASSERT_TRUE(eventually([&] { return chat->blockText() == "Unblock"; }));
  chat->toggleBlock();
  EXPECT_EQ(contact->state(), Contact::State::connected);
  ASSERT_TRUE(eventually([&] { return chat->blockText() == "Block"; }));
}

TEST_F(ChatViewModelTest, DeletingEndsTheChatAndTheWindowShowsNoChat) {
  const auto contact = addContact("Ana", "connected", 1000);
  context().save();
  Router router;
  router.setSelectedContact(contact->id());
  // The chat model is not given this router, so the selector has to notice by itself that the
  // selected contact is gone.
  DetailSelector selector(messenger.get(), router);
  const auto chat = open(contact);
  EXPECT_EQ(chat->deleteConfirmation(),
            "Messages and encryption keys are erased from this computer. Ana will be told the "
            "chat ended.");
  chat->deleteChat();
  EXPECT_FALSE(messenger->contactWithID(contact->id()));
  EXPECT_TRUE(eventually([&] { return !chat->exists(); }));
  EXPECT_TRUE(eventually([&] { return selector.kind() == DetailSelector::Kind::Placeholder; }));
}

TEST_F(ChatViewModelTest, MarksReadOnlyWhileTheAppIsActiveAndFollowsNewMessages) {
  const auto contact = addContact("Ana", "connected", 1000);
  contact->setUnreadCount(2);
  context().save();
  const auto chat = open(contact, /*active=*/false);
  // The counts add up over the whole test: 0 after activation, then 1, 2 and 3 as the messages are
  // saved.
  QSignalSpy scrolls(chat.get(), &ChatViewModel::scrollToNewest);
  EXPECT_EQ(contact->unreadCount(), 2) << "shown while another app is in front";
  chat->setApplicationActive(true);
  EXPECT_EQ(contact->unreadCount(), 0);
  EXPECT_EQ(scrolls.count(), 0) << "opening scrolls nowhere";

  // A message arriving while the app is active is read at once and followed.
  addMessage(contact, "one", 2000);
  // `addMessage` leaves the unread count alone, so the test raises it by hand, as an arriving
  // message would.
  contact->setUnreadCount(1);
  context().save();
  ASSERT_TRUE(eventually([&] { return scrolls.count() == 1; }));
  EXPECT_EQ(contact->unreadCount(), 0);

  // In the background it stays unread until the app is active again.
  chat->setApplicationActive(false);
  addMessage(contact, "two", 3000);
  contact->setUnreadCount(1);
  context().save();
  // Being in the background holds back the read mark but not the scroll: the signal still comes
  // while the count stays at 1.
  ASSERT_TRUE(eventually([&] { return scrolls.count() == 2; }));
  EXPECT_EQ(contact->unreadCount(), 1);
  chat->setApplicationActive(true);
  EXPECT_EQ(contact->unreadCount(), 0);

  // Received messages are followed only while the user stays at the newest; one of the user's
  // own is shown in any case.
  EXPECT_FALSE(scrolls.at(0).at(0).toBool());
  EXPECT_FALSE(scrolls.at(1).at(0).toBool());
  // The third argument marks the message as the user's own, which turns the signal's flag to true.
  // Its date, 4000, is later than the earlier 2000 and 3000, so it is the newest.
  auto own = ChatMessage::create(QUuid::createUuid(), "three", true, dateFromSecondsSince1970(4000),
                                 ChatMessage::Status::sent);
  own->setContact(contact);
  context().save();
  ASSERT_TRUE(eventually([&] { return scrolls.count() == 3; }));
  EXPECT_TRUE(scrolls.at(2).at(0).toBool());
}

TEST_F(ChatViewModelTest, NowIsTheClockTimeWhenMadeRefreshedOrWhenTheClockChanges) {
  const auto contact = addContact("Ana", "connected", 1000);
  const auto chat = open(contact);
  // Kept as the base for both differences below: 30 hours after the first refresh, then 30 + 2 =
  // 32 after the clock's notice.
  const QDateTime made = chat->now();
  rig.clock.advance(std::chrono::hours(30));
  EXPECT_EQ(chat->now(), made) << "nothing but a refresh moves it";
  chat->refreshNow();
  EXPECT_EQ(made.secsTo(chat->now()), 30 * 3600);
  // A new day, a clock set by hand, a new zone or a wake.
  rig.clock.advance(std::chrono::hours(2));
  // The signal carries no time, so the model has to read the rig's clock again to arrive at 32
  // hours.
  emit ClockChanges::instance().changed();
  EXPECT_EQ(made.secsTo(chat->now()), 32 * 3600);
}

}  // namespace
}  // namespace ruvo::test
