// The add-people sheet: who can still be invited, the room left, and that "Invite" never closes
// the sheet having invited nobody.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include "ui/groups/AddPeopleModel.hpp"
#include "ui/unit/GroupSheetTestSupport.hpp"

namespace ruvo::test {
namespace {

using Role = ContactChoiceModel::Role;

// Gives each test a group that already has Mo as a member, and a sheet for it that is built on
// first use. People added before that first use are there when the sheet loads its list.
class AddPeopleModelTest : public GroupSheetTest {
 protected:
  void SetUp() override {
    // The base must be set up first, as the contact and the group are made with what it provides.
    GroupSheetTest::SetUp();
    member = person("Mo", 500);
    group = creatorGroup(makePerson(1), {{makePerson(2), member}});
  }
  void TearDown() override {
    // The tester watches the sheet's contact model and the sheet holds a plain pointer to the
    // messenger, so they go in this order, and both before the base is torn down.
    tester_.reset();
    sheet_.reset();
    GroupSheetTest::TearDown();
  }
  // Made as the information sheet makes it: with the room there is, then the group.
  AddPeopleModel& sheet(int spaceLeft = 8) {
    // Only the first call builds the sheet, so a spaceLeft passed to a later call has no effect.
    if (!sheet_) {
      sheet_ = std::make_unique<AddPeopleModel>(messenger.get());
      tester_ = std::make_unique<QAbstractItemModelTester>(
          sheet_->contacts(), QAbstractItemModelTester::FailureReportingMode::Fatal);
      sheet_->setSpaceLeft(spaceLeft);
      sheet_->setGroupId(idText(group->id()));
    }
    return *sheet_;
  }
  void tick(const Contact& contact, bool ticked = true) {
    sheet().contacts()->setTicked(idText(contact.id()), ticked);
  }
  // Values come back as text, which is why flags are compared with "true" and "false".
  QStringList listed(int role) { return column(*sheet().contacts(), role); }

  std::shared_ptr<Contact> member;
  std::shared_ptr<ChatGroup> group;

 private:
  std::unique_ptr<AddPeopleModel> sheet_;
  std::unique_ptr<QAbstractItemModelTester> tester_;
};

TEST_F(AddPeopleModelTest, ListsOnlyConnectedContactsNeitherInvitedNorMembers) {
  auto ana = person("Ana", 100);
  auto ivy = person("Ivy", 400);
  auto old = person("Old", 300, 1);
  // Each of these states alone keeps a contact off the list; the state's word doubles as the name,
  // so a wrong row names its cause.
  for (const char* state : {"ended", "invited", "blocked", "connecting", "expired"}) {
    person(state, 200)->setStateRaw(state);
  }
  markInvited(group, {ivy->id()});

  EXPECT_EQ(sheet().title(), "Add to Friends");
  // The larger number comes first, Old at 300 before Ana at 100. Mo is missing as a member and Ivy
  // as invited. Old is listed but can't be ticked, and its note says why.
  EXPECT_EQ(listed(Role::NameRole), (QStringList{"Old", "Ana"}));
  EXPECT_EQ(listed(Role::NoteRole), (QStringList{"Needs to update Ruvo", ""}));
  EXPECT_EQ(listed(Role::EnabledRole), (QStringList{"false", "true"}));
  EXPECT_FALSE(sheet().showsEmptyText());
  EXPECT_FALSE(sheet().inviteEnabled());

  // The open sheet has to follow this change by itself, as the test never asks it to reload.
  setState(ana, "ended");
  EXPECT_EQ(listed(Role::NameRole), QStringList{"Old"});
  setState(old, "blocked");
  EXPECT_TRUE(sheet().showsEmptyText());
  EXPECT_EQ(sheet().emptyText(), "Everyone you chat with is already in this group or invited.");
}

TEST_F(AddPeopleModelTest, TicksStopAtTheRoomLeft) {
  struct Case {
    int spaceLeft;
    QString room;
  };
  // Numbers 100, 99 and 98 put P0, P1 and P2 in that order, so the ticks below fall on the first
  // rows.
  for (int i = 0; i < 3; ++i) person("P" + std::to_string(i), 100 - i);
  for (const Case& c : {Case{2, "Room for 2 more."}, Case{1, "Room for 1 more."}}) {
    // A new model for each case, because sheet() would keep the room it was first given.
    AddPeopleModel model(messenger.get());
    model.setSpaceLeft(c.spaceLeft);
    model.setGroupId(idText(group->id()));
    EXPECT_EQ(model.roomText(), c.room);
    const QStringList ids = column(*model.contacts(), Role::IdRole);
    // Tries to tick all three; those beyond the room left must be ignored.
    for (const QString& id : ids) model.contacts()->setTicked(id, true);
    EXPECT_EQ(model.contacts()->chosenCount(), c.spaceLeft);
    // With room for 2 this is true, true, false: ticked rows stay enabled so that they can be
    // unticked, and only the unticked rest is blocked.
    QStringList enabled = QStringList(c.spaceLeft, "true") + QStringList(3 - c.spaceLeft, "false");
    EXPECT_EQ(column(*model.contacts(), Role::EnabledRole), enabled);
    // Taking one tick back frees a place, which enables every row again.
    model.contacts()->setTicked(ids.front(), false);
    EXPECT_EQ(column(*model.contacts(), Role::EnabledRole), QStringList(3, "true"));
  }
}

TEST_F(AddPeopleModelTest, InvitesTheTickedContactsInListOrderAndCloses) {
  auto ana = person("Ana", 100);
  auto bo = person("Bo", 200);
  QSignalSpy closing(&sheet(), &AddPeopleModel::closeRequested);
  // Ana is ticked first, yet Bo is expected first in the roster, since the list puts 200 before
  // 100.
  tick(*ana);
  tick(*bo);
  ASSERT_TRUE(sheet().inviteEnabled());
  sheet().invite();

  EXPECT_EQ(closing.count(), 1);
  EXPECT_EQ(openGroupRoster(*group).invited, (std::vector<QUuid>{bo->id(), ana->id()}));
  pump();
  EXPECT_EQ(sheet().contacts()->count(), 0) << "the invited leave the list";
}

// A ticked contact that stops being available is dropped with its tick, so "Invite" can't pass
// an empty list and close the sheet as if it had invited someone.
TEST_F(AddPeopleModelTest, AVanishedTickIsDroppedAndInviteDisabled) {
  auto ana = person("Ana", 100);
  auto bo = person("Bo", 200);
  QSignalSpy closing(&sheet(), &AddPeopleModel::closeRequested);
  tick(*ana);
  tick(*bo);
  // Bo's tick must survive the loss of Ana's, so the button stays enabled until Bo goes too.
  setState(ana, "blocked");
  EXPECT_EQ(sheet().contacts()->chosenCount(), 1);
  EXPECT_TRUE(sheet().inviteEnabled());
  setState(bo, "ended");
  EXPECT_EQ(sheet().contacts()->chosenCount(), 0);
  EXPECT_FALSE(sheet().inviteEnabled());

  // Gone before its notice came: nothing is sent and the sheet stays.
  auto cy = person("Cy", 300);
  // Cy was added after the sheet had loaded, so the list is reloaded before the tick.
  sheet().contacts()->reload();
  tick(*cy);
  // The state changes without the sheet being given time to hear of it, so the tick is still there
  // when invite() runs. The sheet must then check for itself who is still available.
  cy->setStateRaw("ended");
  messenger->context.save();
  sheet().invite();
  EXPECT_EQ(closing.count(), 0);
  EXPECT_TRUE(openGroupRoster(*group).invited.empty());
  EXPECT_FALSE(sheet().inviteEnabled());
}

TEST_F(AddPeopleModelTest, AFailedInvitationShowsItsTextAndKeepsTheTicks) {
  auto cara = person("Cara", 100);
  // Makes the invitation to Cara fail once it is tried, while she still counts as available and
  // can be ticked.
  breakRatchet(cara);
  QSignalSpy closing(&sheet(), &AddPeopleModel::closeRequested);
  tick(*cara);
  sheet().invite();
  EXPECT_EQ(closing.count(), 0);
  EXPECT_FALSE(sheet().error().isEmpty());
  // The tick stays, so the same choice can be tried again from the open sheet.
  EXPECT_EQ(sheet().contacts()->chosenCount(), 1);
}

}  // namespace
}  // namespace ruvo::test
