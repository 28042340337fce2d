// The panel of a group invitation: who invited the user and who is in the group, a failed join,
// and declining.
#include <gtest/gtest.h>

#include "messenger/Messenger.hpp"
#include "model/GroupJoin.hpp"
#include "ui/common/Router.hpp"
#include "ui/groups/GroupInvitationPanelModel.hpp"
#include "ui/unit/GroupScreenFixture.hpp"

namespace ruvo::test {
namespace {

using State = ChatGroup::State;

// Builds groups with a chosen state, inviter and join record, gives each to a panel made for it
// and checks the title, the invitation text and what joining or declining does. The panel and the
// test share one router, so a selection the test sets beforehand is the one the panel keeps or
// clears. The sealed fields are also given bytes that do not open, to show that the texts fall
// back instead of failing.
class GroupInvitationPanelModelTest : public GroupScreenFixture {
 protected:
  // The panel finds the group by its id, so the group has to be in the messenger's context before
  // this is called; addGroupOf sees to that.
  std::unique_ptr<GroupInvitationPanelModel> panelFor(const std::shared_ptr<ChatGroup>& group) {
    auto panel = std::make_unique<GroupInvitationPanelModel>(messenger.get(), router);
    panel->setGroupId(idText(group->id()));
    return panel;
  }
  // Takes the names the inviter sent (none: no list); returns a join record holding them.
  static Bytes joinWith(std::optional<std::vector<std::string>> names) {
    GroupJoin join;
    join.memberID = QUuid::createUuid();
    // No expectation reads the member id or this key, so a random id and a fixed fill are enough.
    join.signingKey = Bytes(32, 7);
    // An absent list and an empty one stay different in the record, and both have a case below.
    join.invitedWith = std::move(names);
    return sealGroupJoin(join);
  }

  Router router;
};

TEST_F(GroupInvitationPanelModelTest, TheTextNamesTheInviterAndThePeopleInTheGroup) {
  const auto ana = addContact("Ana", "connected", 10);
  context().save();
  struct Case {
    const char* what;
    bool byAna;
    // Used when byAna is false, to give the group an inviter id that belongs to no contact.
    std::optional<QUuid> creator;
    std::optional<Bytes> join;
    QString text;
  };
  const std::vector<Case> cases{
      {"Ana with Bo and Cy", true, std::nullopt, joinWith(std::vector<std::string>{"Bo", "Cy"}),
       "Ana invited you. In the group: Bo, Cy."},
      {"no join record", true, std::nullopt, std::nullopt, "Ana invited you."},
      {"a record without a list", true, std::nullopt, joinWith(std::nullopt), "Ana invited you."},
      {"an empty list", true, std::nullopt, joinWith(std::vector<std::string>{}),
       "Ana invited you."},
      {"a record that does not open", true, std::nullopt, Bytes(40, 1), "Ana invited you."},
      {"no inviter", false, std::nullopt, joinWith(std::vector<std::string>{"Bo"}),
       "A contact invited you. In the group: Bo."},
      {"an inviter that is gone", false, QUuid::createUuid(), std::nullopt,
       "A contact invited you."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without a people count the group gets no session, so the names in the text can come only
    // from the join record.
    const auto group =
        addGroupOf("Friends", State::invited, false, std::nullopt, c.byAna ? ana : nullptr);
    if (c.creator) group->setCreatorContactID(c.creator);
    group->setSealedJoin(c.join);
    context().save();
    const auto panel = panelFor(group);
    EXPECT_EQ(panel->title(), "Join Friends?");
    EXPECT_EQ(panel->invitationText(), c.text);
  }

  const auto unnamed = addGroupOf("Friends", State::invited, false, std::nullopt, ana);
  // These bytes do not open as a name, and the title falls back to the word "Group".
  unnamed->setSealedName(Bytes(40, 2));
  context().save();
  EXPECT_EQ(panelFor(unnamed)->title(), "Join Group?");
}

TEST_F(GroupInvitationPanelModelTest, AFailedJoinKeepsThePanelWithItsReason) {
  // Nobody to send the join to.
  const auto group = addGroupOf("Friends", State::invited, false);
  group->setSealedJoin(joinWith(std::nullopt));
  context().save();
  // Selected first, so that the last check shows a selection that was kept and not one that was
  // never set.
  router.setSelectedContact(group->id());
  const auto panel = panelFor(group);
  panel->join();
  EXPECT_EQ(panel->error(), "You can only add people you have a working chat with.");
  // The group must not be left in the joining state, or the user could not try again from the
  // invitation.
  EXPECT_EQ(group->state(), State::invited);
  EXPECT_EQ(router.selectedContact(), group->id());
}

TEST_F(GroupInvitationPanelModelTest, DecliningDeletesAnInvitationAndLeavesAnyOtherGroupAlone) {
  const auto active = addGroupOf("Friends");
  router.setSelectedContact(active->id());
  // The panel is gone after this statement; its effect is read from the messenger and the router.
  panelFor(active)->decline();
  EXPECT_TRUE(messenger->groupWithID(active->id()));
  EXPECT_EQ(router.selectedContact(), active->id());

  const auto invited = addGroupOf("Club", State::invited, false);
  router.setSelectedContact(invited->id());
  const auto panel = panelFor(invited);
  panel->decline();
  // The test still holds the group object, so its id can be read after the deletion.
  EXPECT_FALSE(messenger->groupWithID(invited->id()));
  EXPECT_FALSE(router.selectedContact().has_value());
  EXPECT_TRUE(panel->error().isEmpty());
}

}  // namespace
}  // namespace ruvo::test
