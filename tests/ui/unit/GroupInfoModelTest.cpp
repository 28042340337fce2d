// The group information sheet: members with their roles and codes, the creator's open
// invitations, the room left, and what the creator and the others may do.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

#include "groups/GroupMemberCode.hpp"
#include "ui/groups/GroupInfoModel.hpp"
#include "ui/unit/GroupSheetTestSupport.hpp"

namespace ruvo::test {
namespace {

using MemberRole = GroupMemberListModel::Role;

// One sheet model lives through each test and is pointed at groups with show, more than once where
// a test needs several. Model testers stay attached to its two lists throughout, so a list that
// signals its changes wrongly stops the run even where no check looks at it.
class GroupInfoModelTest : public GroupSheetTest {
 protected:
  // The base class goes first because the sheet is built on its messenger.
  void SetUp() override {
    GroupSheetTest::SetUp();
    info = std::make_unique<GroupInfoModel>(messenger.get());
    using Mode = QAbstractItemModelTester::FailureReportingMode;
    memberTester = std::make_unique<QAbstractItemModelTester>(info->members(), Mode::Fatal);
    invitedTester = std::make_unique<QAbstractItemModelTester>(info->invited(), Mode::Fatal);
  }
  // The reverse of SetUp: the testers go before the model whose lists they check, and that goes
  // before the base class tears down.
  void TearDown() override {
    memberTester.reset();
    invitedTester.reset();
    info.reset();
    GroupSheetTest::TearDown();
  }
  // Takes a number of people; returns a group that `me` made on this device with them (the
  // others are kept in `others`, "member 2" first).
  std::shared_ptr<ChatGroup> madeHere(int people) {
    // Emptied so that a test can make several groups in turn and still find just the latest one's
    // people here.
    others.clear();
    std::vector<OtherMember> members;
    // Numbering starts at 2 because `me` is person 1: for 3 people it makes "member 2" and "member
    // 3".
    for (int i = 2; i <= people; ++i) {
      others.push_back(makePerson(static_cast<std::uint8_t>(i)));
      members.push_back({others.back(), nullptr});
    }
    return creatorGroup(me, members);
  }
  void show(const std::shared_ptr<ChatGroup>& group) { info->setGroupId(idText(group->id())); }
  QStringList members(int role) { return column(*info->members(), role); }

  Person me = makePerson(1);
  std::vector<Person> others;
  std::unique_ptr<GroupInfoModel> info;
  std::unique_ptr<QAbstractItemModelTester> memberTester;
  std::unique_ptr<QAbstractItemModelTester> invitedTester;
};

TEST_F(GroupInfoModelTest, TheCreatorSeesMembersOpenInvitationsAndTheRoomLeft) {
  auto group = madeHere(3);
  auto ivy = person("Ivy", 100);
  // The second id belongs to no contact, which is how the row named "Someone" with the initial "?"
  // comes about.
  markInvited(group, {ivy->id(), QUuid::createUuid()});  // the second contact is gone
  show(group);

  EXPECT_EQ(info->title(), "Friends");
  EXPECT_EQ(members(MemberRole::NameLineRole),
            (QStringList{"member 1 (you)", "member 2", "member 3"}));
  EXPECT_EQ(members(MemberRole::RoleTextRole), (QStringList{"Made the group", "Member", "Member"}));
  EXPECT_EQ(members(MemberRole::IsMeRole), (QStringList{"true", "false", "false"}));
  EXPECT_EQ(column(*info->invited(), InvitedContactListModel::NameRole),
            (QStringList{"Ivy", "Someone"}));
  EXPECT_EQ(column(*info->invited(), InvitedContactListModel::InitialRole),
            (QStringList{"I", "?"}));
  // The count covers members alone; the two open invitations are left out here but not from the
  // room left.
  EXPECT_EQ(info->summary(),
            "3 of 10 people. Compare a member's code with them in person to be sure the messages "
            "under their name are really theirs.");
  EXPECT_TRUE(info->isCreator());
  EXPECT_TRUE(info->canManage());
  // 10 places less 3 members and 2 open invitations leaves 5.
  EXPECT_EQ(info->spaceLeft(), 5);
  EXPECT_TRUE(info->addEnabled());
}

TEST_F(GroupInfoModelTest, RoomLeftCountsMembersAndOpenInvitations) {
  struct Case {
    int people;
    int invited;
    int spaceLeft;
    bool addEnabled;
  };
  // 4 members and 2 invitations leave 4 of the 10 places; 7 and 3 fill the group exactly, which
  // disables adding but not managing.
  for (const Case& c : {Case{4, 2, 4, true}, Case{7, 3, 0, false}}) {
    auto group = madeHere(c.people);
    std::vector<QUuid> invited;
    for (int i = 0; i < c.invited; ++i) invited.push_back(QUuid::createUuid());
    markInvited(group, invited);
    show(group);
    EXPECT_EQ(info->spaceLeft(), c.spaceLeft) << c.people;
    EXPECT_TRUE(info->canManage()) << "Add People… is shown, enabled or not";
    EXPECT_EQ(info->addEnabled(), c.addEnabled) << c.people;
  }
}

TEST_F(GroupInfoModelTest, AMemberSeesRolesAndMayBlockButNotManage) {
  const Person creator = makePerson(2);
  const Person other = makePerson(3);
  auto group = memberGroup(me, {creator, person("Cy", 100)}, {other});
  // Both the creator and a plain member are blocked, since their rows differ: the creator's text
  // stays "Made the group" while the other's becomes "Blocked".
  group->setBlockedMembers({creator.id, other.id});
  markInvited(group, {QUuid::createUuid()});  // not shown to a member
  show(group);

  EXPECT_EQ(members(MemberRole::NameLineRole),
            (QStringList{"member 2", "member 1 (you)", "member 3"}));
  EXPECT_EQ(members(MemberRole::RoleTextRole), (QStringList{"Made the group", "Member", "Blocked"}))
      << "the creator's row keeps its role when blocked";
  EXPECT_EQ(info->invited()->rowCount(), 0);
  EXPECT_FALSE(info->isCreator());
  EXPECT_FALSE(info->canManage());

  info->unblock(idText(other.id));
  // Read from the blocked flag and not the role text, as this is where the creator's block still
  // shows.
  EXPECT_EQ(members(MemberRole::BlockedRole), (QStringList{"true", "false", "false"}));
  info->block(idText(other.id));
  EXPECT_EQ(members(MemberRole::RoleTextRole).last(), "Blocked");

  // Blocking is each member's own choice, but removing is the creator's: the refusal shows an
  // error and all three rows stay.
  info->remove(idText(other.id));
  EXPECT_EQ(info->error(), "Only the person who made the group can do that.");
  EXPECT_EQ(info->members()->rowCount(), 3);
}

TEST_F(GroupInfoModelTest, AGroupWithoutASessionShowsNobodyAndNoManagement) {
  // Marked active and made here, so the missing session is the sole reason that managing is
  // refused.
  auto group = ChatGroup::create(QUuid::createUuid(), "Friends", ChatGroup::State::active, true);
  // The variable is set to what the context returns, and that object is the one shown.
  group = messenger->context.insert(group);
  saveAndSettle();
  show(group);
  EXPECT_TRUE(info->exists());
  EXPECT_EQ(info->members()->rowCount(), 0);
  EXPECT_TRUE(info->summary().startsWith("0 of 10 people."));
  EXPECT_FALSE(info->canManage());
}

TEST_F(GroupInfoModelTest, TheCodeAlertShowsTheMembersCodeUntilDone) {
  auto group = madeHere(2);
  show(group);
  const GroupMember other = others.front().member();
  info->showCode(idText(other.id));
  ASSERT_TRUE(info->codeShown());
  EXPECT_EQ(info->codeTitle(), "member 2's code");
  // The expected code is worked out from the member and the group's id, so a code for another
  // member or another group would not match.
  const QString code = QString::fromStdString(safetyCode(other, group->id()));
  EXPECT_EQ(info->codeText(), code);

  // Saving an invitation makes the sheet build its content again, which must not close the alert
  // or change its code.
  markInvited(group, {QUuid::createUuid()});  // the sheet redraws; the alert stays
  EXPECT_TRUE(info->codeShown());
  EXPECT_EQ(info->codeText(), code);

  info->closeCode();
  EXPECT_FALSE(info->codeShown());
  EXPECT_EQ(info->members()->rowCount(), 2) << "Done changes nothing else";
}

TEST_F(GroupInfoModelTest, RemovingAMemberDropsItsRow) {
  auto group = madeHere(3);
  show(group);
  // The last of the others is "member 3", so the rows left keep their order.
  info->remove(idText(others.back().id));
  // Lets the pending events run, so that the list has caught up with the removal before it is
  // read.
  pump();
  EXPECT_EQ(members(MemberRole::NameLineRole), (QStringList{"member 1 (you)", "member 2"}));
  EXPECT_TRUE(info->error().isEmpty());
}

}  // namespace
}  // namespace ruvo::test
