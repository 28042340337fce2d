// The rows of a group chat: the user's own messages with their delivery count, other members'
// under their names, and the group's notices; retrying a failed message.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include "messenger/Messenger.hpp"
#include "ui/conversation/MessageListModel.hpp"
#include "ui/groups/GroupMessageListModel.hpp"
#include "ui/unit/GroupScreenFixture.hpp"

namespace ruvo::test {
namespace {

using Kind = GroupMessageListModel::RowKind;

// Stores messages in groups made to order, points one list model at each group and reads the rows
// back through their roles. The model is built anew for each test over the fixture's messenger,
// with Qt's model tester attached to check its signals and indexes as rows come and go. Later
// tests change a stored message and check that the row is redrawn, or that a retry reaches the
// message.
class GroupMessageListModelTest : public GroupScreenFixture {
 protected:
  // The base comes first because the model is built on the messenger it prepares.
  void SetUp() override {
    GroupScreenFixture::SetUp();
    model = std::make_unique<GroupMessageListModel>(messenger.get());
    // In fatal mode a breach of the item model rules ends the run where it happens.
    tester = std::make_unique<QAbstractItemModelTester>(
        model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  }
  void TearDown() override {
    // Taken down in reverse: the tester watches the model, and the model uses the messenger that
    // the base may release.
    tester.reset();
    model.reset();
    GroupScreenFixture::TearDown();
  }
  QVariant role(int row, int r) const { return model->data(model->index(row, 0), r); }

  std::unique_ptr<GroupMessageListModel> model;
  std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(GroupMessageListModelTest, EachKindOfMessageShowsItsNameAndDelivery) {
  struct Case {
    const char* what;
    // Counts the user too, so four people give "of 3" and one gives "of 0"; without a session
    // there is no total and the text stays empty.
    std::optional<int> people;
    bool outgoing;
    bool withSender;
    std::optional<std::string> name;
    int confirmed;
    Kind kind;
    QString sender;
    QString delivery;
  };
  const std::vector<Case> cases{
      {"own, four people, two confirmed", 4, true, true, std::nullopt, 2, Kind::Own, "",
       "Delivered to 2 of 3"},
      {"own, alone in the group", 1, true, true, std::nullopt, 0, Kind::Own, "",
       "Delivered to 0 of 0"},
      {"own, no session", std::nullopt, true, true, std::nullopt, 1, Kind::Own, "", ""},
      {"another member's", 3, false, true, "Ana", 0, Kind::Other, "Ana", ""},
      {"a sender without a name", 3, false, true, std::nullopt, 0, Kind::Other, "Someone", ""},
      {"a notice", 3, false, false, std::nullopt, 0, Kind::Notice, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto group = addGroupOf("Friends", ChatGroup::State::active, true, c.people);
    // An outgoing message gets the user's own id whatever is passed here; for an incoming one, a
    // missing id is what makes it a notice.
    const auto message =
        addGroupMessage(group, "text", c.outgoing,
                        c.withSender ? std::optional(QUuid::createUuid()) : std::nullopt, c.name);
    // The ids are random and match no member, so the text counts confirmations without looking
    // them up in the group.
    std::vector<QUuid> confirmed;
    for (int n = 0; n < c.confirmed; ++n) confirmed.push_back(QUuid::createUuid());
    message->setDeliveredTo(confirmed);
    context().save();
    model->setGroupId(idText(group->id()));
    // Stops the case here if the row is missing, since the lines below read row 0.
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(role(0, GroupMessageListModel::RowKindRole).toInt(), static_cast<int>(c.kind));
    EXPECT_EQ(role(0, GroupMessageListModel::SenderNameRole).toString(), c.sender);
    EXPECT_EQ(role(0, GroupMessageListModel::DeliveryTextRole).toString(), c.delivery);
    EXPECT_EQ(role(0, MessageListModel::BodyRole).toString(), "text");
  }
}

TEST_F(GroupMessageListModelTest, AConfirmationRedrawsTheOwnMessage) {
  const auto group = addGroupOf("Friends");
  const auto message = addGroupMessage(group, "hello", true);
  model->setGroupId(idText(group->id()));
  // Attached after the group is set, so the signals of the first filling are not counted.
  QSignalSpy redrawn(model.get(), &QAbstractItemModel::dataChanged);
  message->setDeliveredTo({QUuid::createUuid(), QUuid::createUuid()});
  context().save();
  EXPECT_TRUE(waitFor([&] { return redrawn.count() > 0; }));
  // The default group has three people, which leaves two others, and both have confirmed.
  EXPECT_EQ(role(0, GroupMessageListModel::DeliveryTextRole).toString(), "Delivered to 2 of 2");
}

TEST_F(GroupMessageListModelTest, RetryingAFailedMessageSendsItAgain) {
  const auto group = addGroupOf("Friends");
  const auto message = addGroupMessage(group, "hello", true);
  message->setStatusRaw(rawValue(ChatMessage::Status::failed));
  context().save();
  model->setGroupId(idText(group->id()));
  model->retry(idText(message->id()));
  // No events are run after retry, so the status has to change within the call itself.
  EXPECT_EQ(message->status(), ChatMessage::Status::sending);
}

}  // namespace
}  // namespace ruvo::test
