// The chat list: every contact and every group not declined, newest activity first (equal dates:
// contacts before groups, each in query order), following the store's saves and each chat's own
// changes.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include "crypto/VaultError.hpp"
#include "model/StorageKey.hpp"
#include "ui/common/Router.hpp"
#include "ui/conversation/ChatListModel.hpp"
#include "ui/unit/ChatTestSupport.hpp"

namespace ruvo::test {
namespace {

class ChatListModelTest : public ChatFixture {
 protected:
  void SetUp() override {
    ChatFixture::SetUp();
    model = std::make_unique<ChatListModel>(messenger.get());
    tester = std::make_unique<QAbstractItemModelTester>(
        model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  }
  void TearDown() override {
    tester.reset();
    model.reset();
    ChatFixture::TearDown();
  }
  // Saves and lets the model take the notices.
  void save() {
    context().save();
    pump();
  }
  QStringList names() const { return column(*model, ChatListModel::NameRole); }

  std::unique_ptr<ChatListModel> model;
  std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(ChatListModelTest, OrdersNewestFirstWithContactsBeforeGroupsOnTiesAndHidesDeclinedGroups) {
  addContact("Ana", "connected", 100);
  addContact("Bo", "invited", 300);
  addGroup("Team", "active", 300);
  addContact("Cy", "connecting", 300);
  addGroup("Gone", "declined", 500);
  addGroup("Odd", "archived", 200);  // a state no version knows: still listed
  addContact("Zed", "archived", 50);
  save();

  EXPECT_EQ(names(), (QStringList{"Bo", "Cy", "Team", "Odd", "Ana", "Zed"}));
  EXPECT_EQ(column(*model, ChatListModel::IsGroupRole),
            (QStringList{"false", "false", "true", "true", "false", "false"}));
  EXPECT_EQ(column(*model, ChatListModel::StatusTextRole),
            (QStringList{"Waiting for invite to be used", "Connecting…", "1 person",
                         "You're no longer in this group", "Connected", "Contact left the chat"}));
  EXPECT_EQ(model->count(), 6);
}

TEST_F(ChatListModelTest, OnlyDeclinedGroupsLeaveTheListEmpty) {
  addGroup("Gone", "declined", 500);
  save();
  EXPECT_EQ(model->count(), 0);
}

TEST_F(ChatListModelTest, InsertsAndDeletesArriveWithTheSaves) {
  QSignalSpy counts(model.get(), &ChatListModel::countChanged);
  const auto ana = addContact("Ana", "connected", 100);
  EXPECT_EQ(model->count(), 0) << "nothing before the save";
  save();
  EXPECT_EQ(names(), QStringList{"Ana"});

  const auto team = addGroup("Team", "active", 200);
  addContact("Bo", "connected", 50);
  save();
  EXPECT_EQ(names(), (QStringList{"Team", "Ana", "Bo"}));

  context().remove(ana);
  context().remove(team);
  save();
  EXPECT_EQ(names(), QStringList{"Bo"});
  EXPECT_EQ(counts.count(), 3);
}

TEST_F(ChatListModelTest, ARowFollowsItsChatAndMovesToTheTopOnNewerActivity) {
  addContact("Ana", "connected", 300);
  addGroup("Team", "active", 200);
  const auto bo = addContact("Bo", "connected", 100);
  save();
  ASSERT_EQ(names(), (QStringList{"Ana", "Team", "Bo"}));
  QSignalSpy moves(model.get(), &QAbstractItemModel::rowsMoved);

  // A message arrives for Bo, as the messenger stores it.
  addMessage(bo, "are you there?", 400);
  bo->setLastActivity(dateFromSecondsSince1970(400));
  bo->setUnreadCount(2);
  save();
  EXPECT_EQ(names(), (QStringList{"Bo", "Ana", "Team"}));
  EXPECT_EQ(moves.count(), 1) << "one move, no reset";
  const QModelIndex top = model->index(0);
  EXPECT_EQ(model->data(top, ChatListModel::StatusTextRole).toString(), "are you there?");
  EXPECT_EQ(model->data(top, ChatListModel::UnreadRole).toString(), "2");

  // Changes without a save redraw too: the row watches its own fields.
  bo->setName("Bob");
  bo->setIsVerified(true);
  bo->setDisappearAfter(3600);
  pump();
  EXPECT_EQ(model->data(top, ChatListModel::NameRole).toString(), "Bob");
  EXPECT_EQ(model->data(top, ChatListModel::InitialRole).toString(), "B");
  EXPECT_TRUE(model->data(top, ChatListModel::VerifiedRole).toBool());
  EXPECT_TRUE(model->data(top, ChatListModel::TimerOnRole).toBool());
  EXPECT_EQ(model->data(top, ChatListModel::IdRole).toString(), idText(bo->id()));
}

// A row whose activity changes moves by itself, without a save, to the very place the whole
// list's order gives it: up, down, and among equal dates (contacts first, then creation order).
TEST_F(ChatListModelTest, ARowMovedByItsActivityLandsWhereTheWholeOrderPutsIt) {
  const auto ana = addContact("Ana", "connected", 300);
  const auto team = addGroup("Team", "active", 200);
  const auto bo = addContact("Bo", "connected", 200);
  const auto cy = addContact("Cy", "connected", 100);
  save();
  ASSERT_EQ(names(), (QStringList{"Ana", "Bo", "Team", "Cy"}));
  QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);
  QSignalSpy inserts(model.get(), &QAbstractItemModel::rowsInserted);

  struct Step {
    std::shared_ptr<Contact> contact;
    std::shared_ptr<ChatGroup> group;
    double activity;
    QStringList expected;
  };
  const Step steps[] = {
      {cy, nullptr, 400, {"Cy", "Ana", "Bo", "Team"}},    // to the top
      {cy, nullptr, 50, {"Ana", "Bo", "Team", "Cy"}},     // to the bottom
      {ana, nullptr, 200, {"Ana", "Bo", "Team", "Cy"}},   // a tie: made before Bo
      {bo, nullptr, 250, {"Bo", "Ana", "Team", "Cy"}},    // one place up
      {nullptr, team, 250, {"Bo", "Team", "Ana", "Cy"}},  // a tie: after the contact
      {cy, nullptr, 250, {"Bo", "Cy", "Team", "Ana"}},    // a tie: after Bo, before the group
      {nullptr, team, 10, {"Bo", "Cy", "Ana", "Team"}},   // a group to the bottom
  };
  for (const Step& step : steps) {
    if (step.contact) step.contact->setLastActivity(dateFromSecondsSince1970(step.activity));
    if (step.group) step.group->setLastActivity(dateFromSecondsSince1970(step.activity));
    pump();
    EXPECT_EQ(names(), step.expected) << step.expected.join(",").toStdString();
    QStringList whole;
    for (const auto& chat : ChatListModel::chats(context())) {
      whole << QString::fromStdString(chat.contact ? chat.contact->name() : chat.group->name());
    }
    EXPECT_EQ(names(), whole) << "the moves and the whole order disagree";
  }
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(inserts.count(), 0);
}

// A declined group has no row to watch it: its change back comes with the save.
TEST_F(ChatListModelTest, ADeclinedGroupThatChangesBackReturnsWithTheSave) {
  addContact("Ana", "connected", 100);
  const auto team = addGroup("Team", "declined", 200);
  save();
  ASSERT_EQ(names(), QStringList{"Ana"});
  team->setStateRaw("invited");
  save();
  EXPECT_EQ(names(), (QStringList{"Team", "Ana"}));
}

TEST_F(ChatListModelTest, AGroupThatIsDeclinedLeavesTheList) {
  addContact("Ana", "connected", 100);
  const auto team = addGroup("Team", "invited", 200);
  save();
  ASSERT_EQ(names(), (QStringList{"Team", "Ana"}));
  team->setStateRaw("declined");
  save();
  EXPECT_EQ(names(), QStringList{"Ana"});
}

// A row read while the storage key was away shows what could not be opened; once the key is
// back it reads its chat again by itself, without waiting for a save, however the key returns.
TEST_F(ChatListModelTest, ARowReadWhileTheKeyWasAwayIsReadAgainOnceTheKeyIsBack) {
  const auto ana = addContact("Ana", "connected", 200);
  const auto team = addGroup("Team", "active", 100);
  save();
  ASSERT_EQ(names(), (QStringList{"Ana", "Team"}));
  const auto lockable = [this] {
    StorageKey::install([this] {
      if (locked) throw VaultError(VaultError::Case::locked);
      return key;
    });
  };
  const struct {
    const char* what;
    std::function<void()> bringBack;
  } ways[] = {
      {"the provider has it again for whatever asks next",
       [this] {
         locked = false;
         (void)StorageKey::get();
       }},
      {"another provider is installed", [this] { StorageKey::install([this] { return key; }); }},
  };
  std::int64_t unread = 0;
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    lockable();
    locked = true;
    // A change while the key is away: the rows read their chats again and cannot open them.
    ++unread;
    ana->setUnreadCount(unread);
    team->setUnreadCount(unread);
    pump();
    ASSERT_EQ(names(), (QStringList{"Locked", "Group"}));

    way.bringBack();
    pump();
    EXPECT_EQ(names(), (QStringList{"Ana", "Team"}));
    EXPECT_TRUE(context().hasChanges()) << "no save came in between";
  }
}

}  // namespace
}  // namespace ruvo::test
