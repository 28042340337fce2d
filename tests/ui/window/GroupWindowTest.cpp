// The group sheets as a user meets them, with two ruvo-headless peers through the world's
// relays: "Friends" made through the new-group sheet and joined by both, its name and timer
// reaching them, the information sheet's members and a code the peer computes alike, and a
// member removed from it.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "e2e/HeadlessProcess.hpp"
#include "groups/GroupLookups.hpp"
#include "messenger/GroupSupport.hpp"
#include "messenger/Messenger.hpp"
#include "model/ChatGroup.hpp"
#include "model/Contact.hpp"
#include "ui/common/Router.hpp"
#include "ui/window/WindowWithPeer.hpp"
#include "world/World.hpp"

namespace ruvo::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Every step is a condition; this only ends one that never comes.
constexpr std::chrono::seconds kGroupStep{90};

// Takes a peer's state and a group id; returns that group's entry, or null.
Json groupIn(const Json& state, const QString& id) {
  for (const Json& group : state.at("groups")) {
    if (group.at("id") == id.toStdString()) return group;
  }
  return nullptr;
}

// The app with its peers "Bo" and "Cy", both met and able to join groups.
class GroupWindow : public WindowWithPeer {
 protected:
  void SetUp() override {
    WindowWithPeer::SetUp();
    if (IsSkipped()) return;
    const World& world = World::instance();
    cy = std::make_unique<HeadlessProcess>("Cy", dir.path() + "/cy");
    cy->begin(
        "Cy",
        {{"relays",
          {world.relay("relay1").url.toStdString(), world.relay("relay2").url.toStdString()}}});
    meet(*peer);
    meet(*cy);
  }
  void TearDown() override {
    if (cy) cy->quit();
    if (peer) peer->quit();
    WindowWithPeer::TearDown();
  }

  // Takes a peer; it invites, the app accepts, and both wait until the app knows the peer can
  // join groups.
  void meet(HeadlessProcess& side) {
    const Json invitation = side.ok({{"cmd", "invite"}, {"name", ""}});
    const auto made = messenger()->acceptInvitation(invitation.at("link").get<std::string>(), "");
    app.waitUntil(
        [&] { return made->state() == ContactState::connected && made->theirFeatureLevel() >= 2; },
        side.name() + " can be invited into groups", kGroupStep);
  }
  // Takes a peer and a test of the group's entry in its state; waits until it holds, asking
  // between turns of the app's event loop.
  void untilPeer(HeadlessProcess& side, const std::function<bool(const Json&)>& holds,
                 const std::string& what) {
    app.waitUntil(
        [&] {
          const Json group = groupIn(side.state(), groupId);
          return !group.is_null() && holds(group);
        },
        side.name() + ": " + what, kGroupStep);
  }
  std::shared_ptr<ChatGroup> group() {
    return groupWithID(messenger()->context, QUuid::fromString(groupId));
  }
  int memberCount() {
    const auto shown = group();
    const auto session = shown ? openGroupSession(*shown) : std::nullopt;
    return session ? static_cast<int>(session->current.members.size()) : 0;
  }
  bool shown(const QString& name) { return app.find(name) != nullptr; }
  // Takes a peer's state and a text; returns how many messages of the group it holds with it.
  int groupTexts(const Json& state, const std::string& text) const {
    int count = 0;
    for (const Json& message : state.at("groupMessages")) {
      if (message.at("group") == groupId.toStdString() && message.at("text") == text) ++count;
    }
    return count;
  }

  // Makes "Friends" with both peers through the new-group sheet, and both join.
  void makeFriends() {
    app.click(QStringLiteral("newChatButton"));
    app.click(QStringLiteral("newGroupItem"));
    app.waitForObject(QStringLiteral("groupNameField"));
    app.waitForObject(QStringLiteral("contactChoice_Cy"));
    app.shot(QStringLiteral("new-group-sheet"));
    app.type(QStringLiteral("groupNameField"), QStringLiteral("Friends"));
    app.click(QStringLiteral("contactChoice_Bo"));
    app.click(QStringLiteral("contactChoice_Cy"));
    EXPECT_EQ(app.text(QStringLiteral("newGroupCounter")), QStringLiteral("3 of 10 people"));
    app.shot(QStringLiteral("named-and-ticked"));
    app.click(QStringLiteral("createGroupButton"));

    app.waitUntil([&] { return !shown(QStringLiteral("newGroupContent")); }, "the sheet closes");
    groupId = app.app().app().router().selectedContactText();
    ASSERT_TRUE(group()) << "the new group is selected";
    app.shot(QStringLiteral("group-selected"));
    for (HeadlessProcess* side : {peer.get(), cy.get()}) {
      untilPeer(
          *side, [](const Json& g) { return g.at("state") == "invited"; }, "invited");
      side->ok({{"cmd", "group-join"}, {"group", groupId.toStdString()}});
    }
    app.waitUntil([&] { return memberCount() == 3; }, "both joined", kGroupStep);
    for (HeadlessProcess* side : {peer.get(), cy.get()}) {
      untilPeer(
          *side, [](const Json& g) { return g.at("members").size() == 3; }, "active");
    }
  }
  void openInfo() {
    app.click(QStringLiteral("membersButton"));
    app.waitForObject(QStringLiteral("groupInfoSheet"));
  }

  std::unique_ptr<HeadlessProcess> cy;
  QString groupId;
};

TEST_F(GroupWindow, FriendsMadeInTheSheetReachBothPeersWithTheirCodes) {
  makeFriends();
  if (HasFatalFailure()) return;

  // Renamed through the group chat's menu and its dialog.
  app.click(QStringLiteral("groupMenuButton"));
  app.click(QStringLiteral("renameGroupItem"));
  app.type(QStringLiteral("renameGroupField"), QString());
  app.key(Qt::Key_A, Qt::ControlModifier);
  app.type(QStringLiteral("renameGroupField"), QStringLiteral("Best Friends"));
  app.shot(QStringLiteral("renaming"));
  app.click(QStringLiteral("renameGroupSave"));
  // The hour's timer as the menu's choice sets it (a submenu cannot be reached by a click here).
  QObject* chat = app.waitForObject(QStringLiteral("groupChatModel"));
  const int hour = chat->property("timerLabels").toStringList().indexOf(QStringLiteral("1 hour"));
  ASSERT_GE(hour, 0);
  QMetaObject::invokeMethod(chat, "chooseTimer", Q_ARG(int, hour));
  app.waitUntil([&] { return app.text(QStringLiteral("chatTitle")) == "Best Friends"; },
                "the new name in the chat's title");
  for (HeadlessProcess* side : {peer.get(), cy.get()}) {
    untilPeer(
        *side,
        [](const Json& g) { return g.at("name") == "Best Friends" && g.at("timer") == 3600; },
        "the new name and the hour's timer");
  }

  openInfo();
  app.waitUntil([&] { return app.text(QStringLiteral("groupInfoSummary")).startsWith("3 of 10"); },
                "three members");
  for (const QString row : {"memberRow_Bo", "memberRow_Cy", "memberRow_Someone"}) {
    EXPECT_TRUE(shown(row)) << row.toStdString();
  }
  app.shot(QStringLiteral("information-sheet"));

  const Json atBo = groupIn(peer->state(), groupId);
  app.click(QStringLiteral("memberCode_Bo"));
  app.waitForObject(QStringLiteral("memberCodeAlert"));
  const Json printed = peer->ok(
      {{"cmd", "group-code"}, {"group", groupId.toStdString()}, {"member", atBo.at("me")}});
  EXPECT_EQ(app.text(QStringLiteral("memberCodeText")).toStdString(),
            printed.at("code").get<std::string>());
  app.shot(QStringLiteral("bo-code"));
  app.click(QStringLiteral("memberCodeDoneButton"));
  app.waitUntil([&] { return !shown(QStringLiteral("memberCodeAlert")); }, "the alert closes");
}

TEST_F(GroupWindow, RemovingAMemberDropsItsRow) {
  makeFriends();
  if (HasFatalFailure()) return;
  openInfo();
  app.waitForObject(QStringLiteral("memberRow_Cy"));
  app.click(QStringLiteral("memberMenu_Cy"));
  app.waitForObject(QStringLiteral("memberRemoveItem"));
  app.shot(QStringLiteral("member-menu"));
  app.click(QStringLiteral("memberRemoveItem"));
  app.waitUntil([&] { return !shown(QStringLiteral("memberRow_Cy")); }, "Cy's row goes");
  EXPECT_TRUE(shown(QStringLiteral("memberRow_Bo")));
  EXPECT_TRUE(app.text(QStringLiteral("groupInfoSummary")).startsWith("2 of 10"));
  EXPECT_FALSE(shown(QStringLiteral("groupInfoError"))) << "no error under the list";
  app.shot(QStringLiteral("cy-removed"));
  untilPeer(
      *cy, [](const Json& g) { return g.at("state") == "removed"; }, "removed");

  // Cy is no member any more and may be asked again; Bo is still in and isn't offered.
  app.click(QStringLiteral("addPeopleButton"));
  app.waitForObject(QStringLiteral("contactChoice_Cy"));
  EXPECT_FALSE(shown(QStringLiteral("contactChoice_Bo")));
  EXPECT_EQ(app.text(QStringLiteral("addPeopleRoom")), QStringLiteral("Room for 8 more."));
  app.shot(QStringLiteral("add-people"));
  app.key(Qt::Key_Escape);
  app.waitUntil([&] { return !shown(QStringLiteral("addPeopleSheet")); }, "the sheet closes");

  // A text sent afterwards reaches Bo and never Cy.
  app.key(Qt::Key_Escape);
  app.waitUntil([&] { return !shown(QStringLiteral("groupInfoSheet")); }, "the members close");
  app.type(QStringLiteral("composerField"), QStringLiteral("after Cy"));
  app.key(Qt::Key_Return);
  app.waitUntil([&] { return groupTexts(peer->state(), "after Cy") == 1; }, "Bo has the text",
                kGroupStep);
  EXPECT_EQ(groupTexts(cy->state(), "after Cy"), 0);
}

}  // namespace
}  // namespace ruvo::test
