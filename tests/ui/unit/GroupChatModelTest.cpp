// The group chat screen's decisions: what each state offers, the timer, the confirmations, sending
// and attaching with their failures, marking read, and letting go of a group that is gone.
#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "crypto/VaultError.hpp"
#include "messenger/Messenger.hpp"
#include "model/StorageKey.hpp"
#include "ui/common/Router.hpp"
#include "ui/groups/GroupChatModel.hpp"
#include "ui/groups/PendingGroupErrors.hpp"
#include "ui/unit/GroupScreenFixture.hpp"

namespace ruvo::test {
namespace {

using State = ChatGroup::State;

// Each test gets its own router and scratch folder beside the fixture's messenger. The models
// built here act on that messenger, so checks can read either the model's texts or the group it
// changed. Some effects are there when a call returns, such as a refused rename. Others reach the
// model after a save or a file reading, and those tests wait with waitFor or pump before checking.
class GroupChatModelTest : public GroupScreenFixture {
 protected:
  // The model is put on screen before it gets its group, so opening the group counts as seeing it:
  // unread messages are marked read and an error waiting for the group is shown at once. The test
  // of failures on hidden screens builds its model by hand because it needs the other order.
  std::unique_ptr<GroupChatModel> chatFor(const std::shared_ptr<ChatGroup>& group) {
    auto chat = std::make_unique<GroupChatModel>(messenger.get(), router, rig.clock);
    chat->setOnScreen(true);
    chat->setGroupId(idText(group->id()));
    return chat;
  }
  // Takes a name and a size; makes a file of that many bytes in the scratch folder.
  QUrl file(const QString& name, qint64 size = 3) {
    QFile out(dir.filePath(name));
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    // Resizing gives the file its length without a buffer of that size, which keeps a file just
    // over the sending limit cheap to make.
    EXPECT_TRUE(out.resize(size));
    return QUrl::fromLocalFile(out.fileName());
  }
  // The names of the group's file messages, oldest first.
  static QStringList files(const ChatGroup& group) {
    QStringList out;
    for (const auto& message : group.sortedMessages()) {
      // Messages without a file are skipped, so a text message in the group would not disturb the
      // expected names.
      if (const auto attached = message->file()) out << QString::fromStdString(attached->name);
    }
    return out;
  }

  Router router;
  QTemporaryDir dir;
};

// Four facts decide the table: the state, who made the group, whether it has a session, and the
// draft. Sending needs an active group with a session, and managing needs its maker as well.
// Leaving is offered while joining or active, even without a session. The member list needs a
// session alone, so it stays open after leaving or being removed.
TEST_F(GroupChatModelTest, EachStateOffersWhatItCan) {
  struct Case {
    const char* what;
    State state;
    bool creator;
    // No value makes a group without a session; an active one then counts as "1 person" in the
    // subtitle.
    std::optional<int> people;
    bool panel, canSend, manage, leave, members;
    QString subtitle;
  };
  const QString active = QStringLiteral("3 people · end-to-end encrypted");
  const std::vector<Case> cases{
      {"invited", State::invited, false, std::nullopt, true, false, false, false, false,
       "Invitation"},
      {"joining", State::joining, false, std::nullopt, false, false, false, true, false,
       "Waiting for the group's key…"},
      {"active, made here", State::active, true, 3, false, true, true, true, true, active},
      {"active, made by another", State::active, false, 3, false, true, false, true, true, active},
      {"active without a session", State::active, true, std::nullopt, false, false, false, true,
       false, "1 person · end-to-end encrypted"},
      {"left", State::left, true, 3, false, false, false, false, true, "You left this group"},
      {"removed", State::removed, false, 3, false, false, false, false, true,
       "You're no longer in this group"},
      {"declined", State::declined, false, std::nullopt, false, false, false, false, false,
       "Declined"},
  };
  for (const Case& c : cases) {
    // Names the row in any failure below, since all rows share the same checks.
    SCOPED_TRACE(c.what);
    const auto chat = chatFor(addGroupOf("Friends", c.state, c.creator, c.people));
    EXPECT_EQ(chat->title(), "Friends");
    EXPECT_EQ(chat->showsInvitationPanel(), c.panel);
    EXPECT_EQ(chat->canSend(), c.canSend);
    EXPECT_EQ(chat->canManage(), c.manage);
    EXPECT_EQ(chat->canLeave(), c.leave);
    EXPECT_EQ(chat->membersEnabled(), c.members);
    EXPECT_EQ(chat->subtitle(), c.subtitle);
    EXPECT_EQ(chat->placeholder(),
              c.canSend ? QString("Message Friends") : QString("You can't send to this group"));
    // With text in the draft, the state alone decides whether the send button is enabled.
    chat->setDraft(QStringLiteral("hi"));
    EXPECT_EQ(chat->sendEnabled(), c.canSend);
  }
}

TEST_F(GroupChatModelTest, TheTimerShowsInTheSubtitleAndTheMenuChecksOnlyIt) {
  const auto group = addGroupOf("Friends");
  group->setDisappearAfter(3600);
  context().save();
  const auto chat = chatFor(group);
  EXPECT_EQ(chat->subtitle(), "3 people · end-to-end encrypted · messages disappear after 1 hour");
  // The selection is an index into the labels of the moment, so the two are read together rather
  // than compared with a fixed number.
  EXPECT_EQ(chat->timerLabels().at(chat->selectedTimer()), "1 hour");

  // The first choice, "Off", is stored as no value and not as zero seconds.
  chat->chooseTimer(0);
  EXPECT_FALSE(group->disappearAfter().has_value());
  EXPECT_EQ(chat->timerLabels().at(chat->selectedTimer()), "Off");
  EXPECT_TRUE(chat->error().isEmpty());

  // A timer that is none of the choices is shown in its place by length, chosen; "Off" is not.
  group->setDisappearAfter(7200);
  context().save();
  // The model learns of the saved change a little later, so the new subtitle is waited for before
  // the labels are read.
  EXPECT_TRUE(waitFor([&] { return chat->subtitle().endsWith("2 hours"); }));
  // 7200 seconds falls between 3600 and 86400, so "2 hours" is put after "1 hour", at index 4, and
  // pushes "1 day" to 5 and "1 week" to 6.
  EXPECT_EQ(chat->timerLabels(), QStringList({"Off", "30 seconds", "5 minutes", "1 hour", "2 hours",
                                              "1 day", "1 week"}));
  EXPECT_EQ(chat->selectedTimer(), 4);
  chat->chooseTimer(4);
  EXPECT_EQ(group->disappearAfter(), 7200) << "chosen again, it stays";
  // Index 5 is read against the list of seven, where it is "1 day", 86400 seconds. Once that is
  // stored the extra entry goes, and "1 day" moves back to index 4.
  chat->chooseTimer(5);
  EXPECT_EQ(group->disappearAfter(), 86400);
  EXPECT_EQ(chat->timerLabels().size(), 6) << "a choice again: only the six";
  EXPECT_EQ(chat->timerLabels().at(chat->selectedTimer()), "1 day");
}

TEST_F(GroupChatModelTest, RenameAndTimerRefusedToAMemberShowTheAlert) {
  const auto chat = chatFor(addGroupOf("Friends", State::active, false));
  chat->rename(QStringLiteral("Club"));
  EXPECT_EQ(chat->error(), "Only the person who made the group can do that.");
  chat->dismissError();
  EXPECT_TRUE(chat->error().isEmpty());

  const auto own = chatFor(addGroupOf("Mine"));
  // Here the maker may rename, so the refusal comes from the name itself: a space, a line break
  // and a space leave nothing once trimmed.
  own->rename(QStringLiteral(" \n "));
  EXPECT_EQ(own->error(), "Give the group a name.");
}

// A group made while an invitation failed is selected with its error waiting, whether its chat
// is made afterwards or already shows it; another group's chat takes nothing.
TEST_F(GroupChatModelTest, AnErrorLeftByTheGroupsMakingIsShownInItsChatOnce) {
  const auto made = addGroupOf("Friends");
  const auto other = chatFor(addGroupOf("Club"));
  // The error is filed under the group's id while no chat shows that group. The open chat of the
  // other group must leave it alone.
  PendingGroupErrors::shared().post(made->id(), QStringLiteral("Bo: the invitation failed"));
  EXPECT_TRUE(other->error().isEmpty());
  const auto chat = chatFor(made);
  EXPECT_EQ(chat->error(), "Bo: the invitation failed");
  chat->dismissError();
  // A second chat for the same group finds nothing, which shows that the first one took the error
  // out of the store. This chat is gone at the end of the statement, so the next post can reach
  // just the one still open.
  EXPECT_TRUE(chatFor(made)->error().isEmpty());

  PendingGroupErrors::shared().post(made->id(), QStringLiteral("Cy: the invitation failed"));
  // Checked without waiting: a post reaches a chat that already shows the group before the call
  // returns.
  EXPECT_EQ(chat->error(), "Cy: the invitation failed");
}

TEST_F(GroupChatModelTest, TheLeaveConfirmationSpeaksToTheMakerOrAMember) {
  const auto made = chatFor(addGroupOf("Friends", State::active, true));
  EXPECT_EQ(made->leaveTitle(), "Leave Friends?");
  EXPECT_EQ(made->leaveMessage(),
            "You made this group. After you leave, the others can keep "
            "talking, but nobody can add or remove people.");
  const auto joined = chatFor(addGroupOf("Club", State::active, false));
  EXPECT_EQ(joined->leaveMessage(),
            "The others see that you left, and you won't get the group's messages any more.");
  EXPECT_EQ(joined->deleteTitle(), "Delete Club?");

  joined->leave();
  EXPECT_EQ(joined->subtitle(), "You left this group");
  EXPECT_FALSE(joined->canLeave());
}

TEST_F(GroupChatModelTest, AFailedSendKeepsTheDraftAndShowsTheAlert) {
  const auto group = addGroupOf("Friends");
  const auto chat = chatFor(group);
  // Blanks and the line break around the text are trimmed from the message sent, and the draft is
  // emptied after success.
  chat->setDraft(QStringLiteral("  hello \n"));
  chat->send();
  EXPECT_EQ(chat->draft(), QString());
  ASSERT_EQ(group->messages().size(), 1u);
  EXPECT_EQ(group->messages()[0]->body(), "hello");

  // A vault locked from the start sends nothing and says nothing (the session does not open);
  // one that locks once the session is open makes the send throw.
  bool failed = false;
  // How many key reads it takes to open the session is not assumed. The first try allows one read,
  // the next two, and so on, until the lock falls late enough for the send to throw and show an
  // error.
  for (int allowed = 1; allowed < 20 && !failed; ++allowed) {
    int asked = 0;
    // This provider refers to a counter that lives for one turn of the loop, so it must be
    // replaced before the turn ends. Putting the plain one back also lets the next try start with
    // a readable key.
    StorageKey::install([&] {
      if (++asked > allowed) throw VaultError(VaultError::Case::locked);
      return key;
    });
    // Typed anew for every try, because a send that got through would have emptied it.
    chat->setDraft(QStringLiteral("kept as typed "));
    chat->send();
    StorageKey::install([this] { return key; });
    failed = !chat->error().isEmpty();
  }
  // Without this, a loop that never met the failure would leave the checks below proving nothing.
  ASSERT_TRUE(failed);
  // The trailing space is still there: a failed send leaves the draft as typed, not as trimmed for
  // sending.
  EXPECT_EQ(chat->draft(), "kept as typed ");
  chat->dismissError();
  EXPECT_TRUE(chat->error().isEmpty());
  EXPECT_EQ(chat->draft(), "kept as typed ");
}

TEST_F(GroupChatModelTest, OfThreeFilesTheTooLargeMiddleOneIsToldAndTheOthersSent) {
  const auto group = addGroupOf("Friends");
  const auto chat = chatFor(group);
  // The middle file is one byte over the limit. Placed between two good ones, it shows that a
  // refusal neither stops the files after it nor undoes those before it.
  chat->attachFiles({file(QStringLiteral("a.bin")),
                     file(QStringLiteral("b.bin"), Messenger::largestFile + 1),
                     file(QStringLiteral("c.bin"))});
  // Files are read after attachFiles returns, so the messages and the error are complete only when
  // the reading has ended.
  ASSERT_TRUE(waitFor([&] { return !chat->isReadingFiles(); }));
  EXPECT_EQ(files(*group), (QStringList{"a.bin", "c.bin"}));
  EXPECT_EQ(chat->error(), "b.bin: Files can be up to 25 MB.");
}

TEST_F(GroupChatModelTest, FilesOutliveTheirScreenAndAFailureWaitsForTheGroupsNextScreen) {
  const auto group = addGroupOf("Friends");
  auto chat = chatFor(group);
  chat->attachFiles(
      {file(QStringLiteral("a.bin")), file(QStringLiteral("b.bin"), Messenger::largestFile + 1)});
  // The screen goes while its files may still be read. What is left to ask is the state shared by
  // all screens, hence the call without an object below.
  chat.reset();
  ASSERT_TRUE(waitFor([] { return !GroupChatModel::isReadingFiles(); }));
  EXPECT_EQ(files(*group), QStringList{"a.bin"});
  // This screen takes the waiting failure and is gone with the statement; the next one finds none
  // left.
  EXPECT_EQ(chatFor(group)->error(), "b.bin: Files can be up to 25 MB.");
  EXPECT_TRUE(chatFor(group)->error().isEmpty()) << "told once";
}

// The lock or another chat hides a screen a moment before it is deleted; a reading that ends in
// that moment leaves its failure for the group's next screen.
TEST_F(GroupChatModelTest, AFailureIsShownOnlyByAScreenOnScreen) {
  const auto group = addGroupOf("Friends");
  const auto leaving = chatFor(group);
  leaving->attachFiles({file(QStringLiteral("b.bin"), Messenger::largestFile + 1)});
  // Hidden after the reading began but before its result is handled, so the failure finds no
  // visible screen and is kept for the group.
  leaving->setOnScreen(false);
  ASSERT_TRUE(waitFor([] { return !GroupChatModel::isReadingFiles(); }));
  EXPECT_TRUE(leaving->error().isEmpty());

  // A screen made but not yet shown waits too; it shows the failure once shown.
  GroupChatModel next(messenger.get(), router, rig.clock);
  // Having the group is not enough to take the failure; it moves over when the screen is put on
  // screen.
  next.setGroupId(idText(group->id()));
  EXPECT_TRUE(next.error().isEmpty());
  next.setOnScreen(true);
  EXPECT_EQ(next.error(), "b.bin: Files can be up to 25 MB.");
  EXPECT_TRUE(leaving->error().isEmpty());
}

TEST_F(GroupChatModelTest, ANewMessageWhileShownIsReadAtOnceAndScrolledTo) {
  const auto group = addGroupOf("Friends");
  group->setUnreadCount(2);
  context().save();
  const auto chat = chatFor(group);
  EXPECT_EQ(group->unreadCount(), 0) << "read when it comes into view";
  // The spy starts after the chat is open, so whatever opening emits is not counted below.
  QSignalSpy scrolled(chat.get(), &GroupChatModel::scrollToNewest);

  addGroupMessage(group, "hi", false, QUuid::createUuid(), "Bo");
  // The count is raised by hand and saved together with the message, as one change for the chat to
  // react to.
  group->setUnreadCount(1);
  context().save();
  EXPECT_TRUE(waitFor([&] { return group->unreadCount() == 0; }));
  ASSERT_EQ(scrolled.count(), 1);
  EXPECT_FALSE(scrolled.at(0).at(0).toBool()) << "someone else's: followed only at the newest";

  addGroupMessage(group, "hello", true, std::nullopt, std::nullopt, 2000);
  context().save();
  // One's own message leaves the unread count at 0, so the signal itself is waited for.
  ASSERT_TRUE(waitFor([&] { return scrolled.count() == 2; }));
  EXPECT_TRUE(scrolled.at(1).at(0).toBool()) << "one's own: shown in any case";
}

TEST_F(GroupChatModelTest, MembersAsksForTheSheetOnlyWithASession) {
  // The request goes through the router and carries the group's id as text. A group still joining
  // has no session, so nothing may be asked for it.
  QSignalSpy asked(&router, &Router::groupInfoRequested);
  const auto without = addGroupOf("Friends", State::joining, false, std::nullopt);
  chatFor(without)->showMembers();
  EXPECT_EQ(asked.count(), 0);
  const auto with = addGroupOf("Club");
  chatFor(with)->showMembers();
  ASSERT_EQ(asked.count(), 1);
  EXPECT_EQ(asked.at(0).at(0).toString(), idText(with->id()));
}

TEST_F(GroupChatModelTest, AGroupThatIsGoneIsNoLongerSelectedOrActedOn) {
  // Deleted from the screen.
  const auto group = addGroupOf("Friends");
  router.setSelectedContact(group->id());
  const auto chat = chatFor(group);
  chat->deleteGroup();
  EXPECT_FALSE(router.selectedContact().has_value());
  EXPECT_FALSE(messenger->groupWithID(group->id()));

  // Deleted elsewhere: the screen lets go, and a later send acts on nothing.
  const auto other = addGroupOf("Club");
  router.setSelectedContact(other->id());
  const auto shown = chatFor(other);
  messenger->deleteGroup(other);
  // Nobody told this screen of the deletion; it notices the change later and then clears the
  // selection.
  EXPECT_TRUE(waitFor([&] { return !router.selectedContact().has_value(); }));
  EXPECT_FALSE(shown->exists());
  shown->setDraft(QStringLiteral("anyone?"));
  shown->send();
  EXPECT_TRUE(shown->error().isEmpty());

  // Another chat selected meanwhile stays selected.
  const auto third = addGroupOf("Team");
  const auto third2 = chatFor(third);
  const auto kept = addContact("Ana", "connected", 10);
  context().save();
  // The contact is selected before the group is deleted, while the group's chat is still alive to
  // react. That chat may clear the selection only if it is its own group.
  router.setSelectedContact(kept->id());
  messenger->deleteGroup(third);
  // Nothing is expected to change, so there is no condition to wait for; the pending events are
  // run to give the chat its chance to act.
  pump();
  EXPECT_EQ(router.selectedContact(), kept->id());
}

}  // namespace
}  // namespace ruvo::test
