// What the chat list shows of a group: its standing, its last message or size, the badge and the
// timer mark, and that the list's rows follow the group.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

#include "messenger/Messenger.hpp"
#include "ui/conversation/ChatListModel.hpp"
#include "ui/groups/GroupRowContent.hpp"
#include "ui/unit/GroupScreenFixture.hpp"

namespace ruvo::test {
namespace {

using State = ChatGroup::State;

// Checks the row of a group at two levels: first the content worked out straight from a group,
// then the same values as the chat list model serves them. The state is looked at before the
// messages, so only an active group shows its last message, or its size when it has none. The last
// test saves changes to a listed group and waits for the row to follow.
class GroupRowContentTest : public GroupScreenFixture {
 protected:
  GroupRowContent contentOf(const ChatGroup& group) { return groupRowContent(group, *messenger); }
};

TEST_F(GroupRowContentTest, TheSubtitleAndBadgeFollowTheStateAndTheLastMessage) {
  const auto ana = addContact("Ana", "connected", 10);
  context().save();
  const QUuid bo = QUuid::createUuid();
  struct Case {
    const char* what;
    // A function, so that each group is made in its own turn of the loop, under its trace; the
    // captured contact and id outlive the table.
    std::function<std::shared_ptr<ChatGroup>()> make;
    QString subtitle;
    QString badge;
  };
  const std::vector<Case> cases{
      {"invited, nothing unread",
       [&] { return addGroupOf("G", State::invited, false, std::nullopt, ana); },
       "Invitation from Ana", "New"},
      {"invited, five unread",
       [&] {
         auto group = addGroupOf("G", State::invited, false, std::nullopt, ana);
         // An invitation shows "New" whatever its count, so these five do not appear.
         group->setUnreadCount(5);
         return group;
       },
       "Invitation from Ana", "New"},
      {"invited by nobody known",
       [&] { return addGroupOf("G", State::invited, false, std::nullopt); },
       "Invitation from a contact", "New"},
      {"invited by a contact that is gone",
       [&] {
         auto group = addGroupOf("G", State::invited, false, std::nullopt);
         // An id that finds no contact reads the same as having no inviter.
         group->setCreatorContactID(QUuid::createUuid());
         return group;
       },
       "Invitation from a contact", "New"},
      {"joining", [&] { return addGroupOf("G", State::joining, false, std::nullopt); }, "Joining…",
       ""},
      {"left", [&] { return addGroupOf("G", State::left); }, "You left", ""},
      {"removed", [&] { return addGroupOf("G", State::removed); }, "You're no longer in this group",
       ""},
      {"declined", [&] { return addGroupOf("G", State::declined, false, std::nullopt); },
       "Declined", ""},
      {"a state no version knows",
       [&] {
         auto group = addGroupOf("G");
         // This word matches none of the states, and the row then reads like that of a removed
         // group.
         group->setStateRaw("archived");
         return group;
       },
       "You're no longer in this group", ""},
      {"active, empty, three people", [&] { return addGroupOf("G"); }, "3 people", ""},
      {"active, empty, alone", [&] { return addGroupOf("G", State::active, true, 1); }, "1 person",
       ""},
      {"active, empty, no session",
       [&] { return addGroupOf("G", State::active, true, std::nullopt); }, "1 person", ""},
      {"active, twelve unread",
       [&] {
         auto group = addGroupOf("G");
         // Shown as the plain number, while a count of zero gives an empty badge.
         group->setUnreadCount(12);
         return group;
       },
       "3 people", "12"},
      {"another member's text",
       [&] {
         auto group = addGroupOf("G");
         addGroupMessage(group, "hi all", false, bo, "Ana");
         return group;
       },
       "Ana: hi all", ""},
      {"a text whose sender has no name",
       [&] {
         auto group = addGroupOf("G");
         // The chat list puts "?" for a missing name, where the message list writes "Someone".
         addGroupMessage(group, "hi all", false, bo);
         return group;
       },
       "?: hi all", ""},
      {"the user's own file",
       [&] {
         auto group = addGroupOf("G");
         // The file takes its name from the message's text, so "photo.png" is shown after the clip
         // mark.
         makeFileMessage(addGroupMessage(group, "photo.png", true));
         return group;
       },
       "\U0001F4CE photo.png", ""},
      {"a notice",
       [&] {
         auto group = addGroupOf("G");
         // With no sender id this is a notice, so the text stands without a name in front.
         addGroupMessage(group, "Bo joined the group.", false);
         return group;
       },
       "Bo joined the group.", ""},
      {"two latest messages of one date: the first found",
       [&] {
         auto group = addGroupOf("G");
         addGroupMessage(group, "first", false, bo, "Ana", 2000);
         // Both are dated 2000, and a message of equal date must not replace the one already
         // found.
         addGroupMessage(group, "second", true, std::nullopt, std::nullopt, 2000);
         return group;
       },
       "Ana: first", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Some cases change the group without saving; the content is read from this same object, so
    // the changes count all the same.
    const auto group = c.make();
    const GroupRowContent content = contentOf(*group);
    EXPECT_EQ(content.name, "G");
    EXPECT_EQ(content.subtitle, c.subtitle);
    EXPECT_EQ(content.badge, c.badge);
    // No case sets a timer; the next test covers the mark being shown.
    EXPECT_FALSE(content.timerMark);
  }
}

TEST_F(GroupRowContentTest, TheTimerMarkShowsInEveryState) {
  // Each group keeps the default session and the same name, so only the state differs between the
  // turns.
  for (const State state : {State::invited, State::joining, State::active, State::left,
                            State::removed, State::declined}) {
    SCOPED_TRACE(static_cast<int>(state));
    const auto group = addGroupOf("G", state);
    group->setDisappearAfter(30);
    EXPECT_TRUE(contentOf(*group).timerMark);
  }
}

TEST_F(GroupRowContentTest, TheChatListShowsAGroupsRowAndFollowsItsMessages) {
  // Built before the group exists, so the row has to arrive through the context's notices.
  ChatListModel list(messenger.get());
  // Declared after the list, so it is destroyed before the model it watches.
  QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
  const auto group = addGroupOf("Friends");
  pump();
  ASSERT_EQ(list.rowCount(), 1);
  // Reads row 0 anew at each call, which is what lets the wait below see the updated text.
  const auto role = [&](int r) { return list.data(list.index(0), r).toString(); };
  EXPECT_EQ(role(ChatListModel::NameRole), "Friends");
  EXPECT_EQ(role(ChatListModel::StatusTextRole), "3 people");
  EXPECT_EQ(role(ChatListModel::UnreadRole), "");

  // Dated later than the default of 1000; this call saves the message, and the count and timer
  // follow in the save below.
  addGroupMessage(group, "hello", false, QUuid::createUuid(), "Bo", 5000);
  group->setUnreadCount(1);
  group->setDisappearAfter(3600);
  context().save();
  // Once the subtitle has changed, the badge and timer are read without running more events, so
  // they must be current by then.
  EXPECT_TRUE(waitFor([&] { return role(ChatListModel::StatusTextRole) == "Bo: hello"; }));
  EXPECT_EQ(role(ChatListModel::UnreadRole), "1");
  EXPECT_TRUE(list.data(list.index(0), ChatListModel::TimerOnRole).toBool());
}

}  // namespace
}  // namespace ruvo::test
