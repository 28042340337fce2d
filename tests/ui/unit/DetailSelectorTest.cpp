// The detail column: the selected contact, else the selected group (declined ones too), else the
// placeholder, also for a selection whose chat was deleted; and the shown chat's messages.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include "ui/common/Router.hpp"
#include "ui/conversation/DetailSelector.hpp"
#include "ui/conversation/MessageListModel.hpp"
#include "ui/unit/ChatTestSupport.hpp"

namespace ruvo::test {
namespace {

using Kind = DetailSelector::Kind;

// The selector under test combines two sources: the store, which says which chats exist, and the
// router, which holds only the chosen id. The tests change either one and check what the selector
// makes of the pair.
class DetailSelectorTest : public ChatFixture {
 protected:
  // Saves and then lets the event loop run, so that selectors and models have taken in the change
  // before the next check.
  void save() {
    context().save();
    pump();
  }
  Router router;
};

TEST_F(DetailSelectorTest, FindsTheContactFirstThenAnyGroupElseThePlaceholder) {
  const auto ana = addContact("Ana", "connected", 100);
  const auto gone = addGroup("Gone", "declined", 200);
  // A group under the contact's id: the contact wins.
  context().insert(ChatGroup::create(ana->id(), "Shadow", ChatGroup::State::active, true));
  save();
  DetailSelector selector(messenger.get(), router);
  EXPECT_EQ(selector.kind(), Kind::Placeholder);
  EXPECT_EQ(selector.chatId(), QString());

  router.setSelectedContact(ana->id());
  EXPECT_EQ(selector.kind(), Kind::Contact);
  EXPECT_EQ(selector.name(), "Ana");
  EXPECT_EQ(selector.chatId(), idText(ana->id()));

  // Contacts and groups share the router's one selection, so a group's id goes through
  // setSelectedContact as well.
  router.setSelectedContact(gone->id());
  EXPECT_EQ(selector.kind(), Kind::Group) << "the list hides it, the detail still shows it";
  EXPECT_EQ(selector.name(), "Gone");

  // A fresh id matches neither a contact nor a group, so the selector must let go of the group it
  // showed before.
  router.setSelectedContact(QUuid::createUuid());
  EXPECT_EQ(selector.kind(), Kind::Placeholder);
}

// A peer chooses their own name, line breaks and all; a title bar shows one line.
TEST_F(DetailSelectorTest, TheWindowTitleIsTheChatsNameOnOneLine) {
  // Each line break becomes one space and "\r\n" counts as a single break, so "Ana\r\nBo" has one
  // space but "Ana\n\nBo" has two. Nothing is trimmed, and a tab stays as it is.
  const std::vector<std::pair<QString, QString>> cases{
      {"Ana", "Ana"},
      {"Ana\nBo", "Ana Bo"},
      {"Ana\r\nBo", "Ana Bo"},
      {"Ana\rBo", "Ana Bo"},
      {"Ana\n\nBo", "Ana  Bo"},
      {QString::fromUtf8("Ana\u2028Bo\u2029Cy\u0085Di\vEd\fFe"), "Ana Bo Cy Di Ed Fe"},
      {"\nAna\n", " Ana "},
      {"Ana\tBo", "Ana\tBo"},
  };
  for (const auto& [name, title] : cases) {
    EXPECT_EQ(DetailSelector::oneLine(name), title) << name.toStdString();
  }
  const auto group = addGroup("Club\nof\r\nfive", "active", 100);
  // On one line this name is a single space, which is not empty but still counts as blank for the
  // title.
  const auto blank = addContact("\n", "connected", 100);
  save();
  DetailSelector selector(messenger.get(), router);
  EXPECT_EQ(selector.windowTitle(), "Ruvo");
  router.setSelectedContact(group->id());
  EXPECT_EQ(selector.windowTitle(), "Club of five");
  router.setSelectedContact(blank->id());
  EXPECT_EQ(selector.windowTitle(), "Ruvo") << "a blank name leaves the app's";
}

TEST_F(DetailSelectorTest, ADeletedSelectionShowsThePlaceholderThoughTheRouterStillNamesIt) {
  const auto ana = addContact("Ana", "connected", 100);
  save();
  router.setSelectedContact(ana->id());
  DetailSelector selector(messenger.get(), router);
  ASSERT_EQ(selector.kind(), Kind::Contact);
  // Attached after the selection has settled, so the count at the end covers the deletion alone.
  QSignalSpy changes(&selector, &DetailSelector::changed);

  context().remove(ana);
  save();
  EXPECT_EQ(selector.kind(), Kind::Placeholder);
  EXPECT_EQ(selector.chatId(), QString());
  // The selector does not clear the router; it finds no chat for the id that is still there.
  EXPECT_TRUE(router.selectedContact().has_value());
  EXPECT_EQ(changes.count(), 1);
}

TEST_F(DetailSelectorTest, AnOpenOrExpiredInvitationShowsItsPanelUntilTheContactConnects) {
  const auto invited = addContact("New contact", "invited", 100);
  const auto expired = addContact("Old", "expired", 50);
  save();
  DetailSelector selector(messenger.get(), router);
  router.setSelectedContact(expired->id());
  EXPECT_TRUE(selector.showsInvitationPanel());
  router.setSelectedContact(invited->id());
  EXPECT_TRUE(selector.showsInvitationPanel());

  // Changed on the object with no call to save(): the selector must show both edits once the event
  // loop has run.
  invited->setState(ContactState::connected);
  invited->setName("Bo");
  pump();
  EXPECT_FALSE(selector.showsInvitationPanel());
  EXPECT_EQ(selector.name(), "Bo");
}

TEST_F(DetailSelectorTest, TheMessagesOfTheShownChatComeOldestFirstAndFollowTheSaves) {
  const auto ana = addContact("Ana", "connected", 100);
  // Added against their times, 20 before 10, so a list in order of insertion would show "second"
  // first and fail.
  addMessage(ana, "second", 20);
  addMessage(ana, "first", 10);
  save();
  MessageListModel messages(messenger.get());
  QAbstractItemModelTester tester(&messages, QAbstractItemModelTester::FailureReportingMode::Fatal);
  messages.setChatId(idText(ana->id()));
  EXPECT_EQ(column(messages, MessageListModel::BodyRole), (QStringList{"first", "second"}));

  // The model is already showing this chat, so the new message has to arrive without another
  // setChatId.
  addMessage(ana, "third", 30);
  save();
  EXPECT_EQ(column(messages, MessageListModel::BodyRole),
            (QStringList{"first", "second", "third"}));
  // An empty id means no chat, and the rows of the earlier one must go at once, as nothing pumps
  // the event loop here.
  messages.setChatId(QString());
  EXPECT_EQ(messages.rowCount(), 0);
}

}  // namespace
}  // namespace ruvo::test
