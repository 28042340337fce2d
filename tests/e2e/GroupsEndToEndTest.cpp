// Three people, each with their own ruvo-headless process, data folder and keyring: Ana meets Bo
// and Cy through invitations, makes a group and invites both, and both join. Texts from every
// member reach the others and count as delivered only once all of them have it; a rename and a
// disappearing timer reach every member; a file sent into the group arrives whole at both; a
// member's leave reaches the others, and members who left or were removed get nothing new.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <map>
#include <memory>
#include <random>

#include "e2e/HeadlessProcess.hpp"
#include "world/World.hpp"

namespace ruvo::test {
namespace {

using Json = nlohmann::json;

// Generous bounds: every step is a condition, these only end a step that never comes. A join
// crosses four pairwise hops and an epoch change before the joiner can send.
constexpr double kStep = 60;
constexpr double kTransfer = 120;
constexpr std::int64_t kMiB = 1048576;
// The version's own protocol level: invitations need 2, post-quantum member keys 3.
constexpr int kFeatureLevel = 4;

// Takes a state and a group id; returns the group's entry (null when absent).
Json groupIn(const Json& state, const std::string& id) {
  for (const Json& group : state.at("groups")) {
    if (group.at("id") == id) return group;
  }
  return nullptr;
}

// Takes a state and a message id; returns the group message's entry (null when absent).
Json groupMessageIn(const Json& state, const std::string& id) {
  for (const Json& message : state.at("groupMessages")) {
    if (message.at("id") == id) return message;
  }
  return nullptr;
}

// A notice of the group's conversation: a received line without a sender.
Json notice(const std::string& group, const std::string& text) {
  return {{"groupMessages",
           {{"group", group}, {"direction", "in"}, {"sender", nullptr}, {"text", text}}}};
}

class Groups : public ::testing::Test {
 protected:
  void SetUp() override {
    RUVO_REQUIRE_WORLD();
    ana = std::make_unique<HeadlessProcess>("Ana", dir.path() + "/ana");
    bo = std::make_unique<HeadlessProcess>("Bo", dir.path() + "/bo");
    cy = std::make_unique<HeadlessProcess>("Cy", dir.path() + "/cy");
  }

  // Takes a side and its display name (also its name in groups); launches it, sets what the tests
  // need and starts its messenger. Replies and receipts go out at once.
  static void begin(HeadlessProcess& side, const std::string& displayName) {
    const World& world = World::instance();
    side.begin(
        displayName,
        {{"relays",
          {world.relay("relay1").url.toStdString(), world.relay("relay2").url.toStdString()}},
         {"fileServers",
          {world.fileServer("files1").url.toStdString(),
           world.fileServer("files2").url.toStdString()}},
         {"autoDownloadMB", 10}});
  }

  // Takes the other side; Ana invites it, it accepts, and both wait until they are connected and
  // know each other's feature level (a group invitation needs it). Returns the other's id at Ana
  // and Ana's id at the other.
  std::pair<std::string, std::string> pair(HeadlessProcess& other) {
    const Json invitation = ana->ok({{"cmd", "invite"}, {"name", ""}});
    const std::string otherAtAna = invitation.at("contact");
    const std::string anaAtOther =
        other.ok({{"cmd", "accept"}, {"link", invitation.at("link")}, {"name", ""}}).at("contact");
    ana->waitFor(
        {{"contacts", {{"id", otherAtAna}, {"state", "connected"}, {"level", kFeatureLevel}}}},
        kStep);
    other.waitFor(
        {{"contacts", {{"id", anaAtOther}, {"state", "connected"}, {"level", kFeatureLevel}}}},
        kStep);
    return {otherAtAna, anaAtOther};
  }

  // Starts all three, pairs Ana with Bo and with Cy, makes Ana's group with both, lets both join
  // and waits until every member holds the same member list of three.
  void formGroup() {
    begin(*ana, "Ana");
    begin(*bo, "Bo");
    begin(*cy, "Cy");
    const std::string boAtAna = pair(*bo).first;
    const std::string cyAtAna = pair(*cy).first;

    group =
        ana->ok({{"cmd", "group-create"}, {"name", "Friends"}, {"contacts", {boAtAna, cyAtAna}}})
            .at("group");
    for (HeadlessProcess* member : {bo.get(), cy.get()}) {
      member->waitFor({{"groups", {{"id", group}, {"state", "invited"}, {"name", "Friends"}}}},
                      kStep);
      member->ok({{"cmd", "group-join"}, {"group", group}});
    }
    for (HeadlessProcess* member : {bo.get(), cy.get()}) {
      member->waitFor(notice(group, "You joined the group."), kStep);
    }
    // The creator notes each join as it starts the epoch that takes the joiner in.
    ana->waitFor(
        Json::array({notice(group, "Bo joined the group."), notice(group, "Cy joined the group.")}),
        kStep);
    members = groupIn(ana->state(), group).at("members");
    ASSERT_EQ(members.size(), 3u) << members.dump();
    for (const Json& member : members) memberID[member.at("name")] = member.at("id");
    ASSERT_EQ(memberID.size(), 3u) << members.dump();
    for (HeadlessProcess* member : {bo.get(), cy.get()}) {
      member->waitFor({{"groups", {{"id", group}, {"state", "active"}, {"members", members}}}},
                      kStep);
    }
  }

  // Takes the sender, a text and the members that should get it; sends the text into the group,
  // waits until each of them holds it once from the sender and the sender counts it delivered.
  // Returns the message id.
  std::string deliver(HeadlessProcess& from, const std::string& text,
                      const std::vector<HeadlessProcess*>& to) {
    const Json sent = from.ok({{"cmd", "group-send"}, {"group", group}, {"text", text}});
    const std::string id = sent.at("message");
    for (HeadlessProcess* member : to) {
      member->waitFor({{"groupMessages",
                        {{"id", id},
                         {"group", group},
                         {"direction", "in"},
                         {"status", "received"},
                         {"text", text},
                         {"sender", memberID.at(from.name())},
                         {"senderName", from.name()}}},
                       {"count", 1}},
                      kStep);
    }
    from.waitFor({{"groupMessages", {{"id", id}, {"direction", "out"}, {"status", "delivered"}}},
                  {"count", 1}},
                 kStep);
    return id;
  }

  QTemporaryDir dir;
  std::unique_ptr<HeadlessProcess> ana;  // the group's creator
  std::unique_ptr<HeadlessProcess> bo;
  std::unique_ptr<HeadlessProcess> cy;
  std::string group;                            // the group's id, the same on every device
  Json members;                                 // the member list of three, in epoch order
  std::map<std::string, std::string> memberID;  // member name -> member id
};

TEST_F(Groups, TextsFromEveryMemberReachTheOthersAndAreDeliveredOnceAllHaveThem) {
  formGroup();

  // With Cy stopped, Bo's receipt alone does not make Ana's text delivered.
  cy->ok({{"cmd", "stop"}});
  const std::string first =
      ana->ok({{"cmd", "group-send"}, {"group", group}, {"text", "Hello both"}}).at("message");
  bo->waitFor({{"groupMessages", {{"id", first}, {"direction", "in"}, {"text", "Hello both"}}}},
              kStep);
  ana->waitFor({{"groupMessages", {{"id", first}, {"deliveredTo", {memberID.at("Bo")}}}}}, kStep);
  const Json halfway = groupMessageIn(ana->state(), first);
  EXPECT_EQ(halfway["status"], "sent") << halfway.dump();

  // Once Cy is back it catches up from the relays and its receipt completes the delivery.
  cy->ok({{"cmd", "start"}});
  cy->waitFor(
      {{"groupMessages", {{"id", first}, {"direction", "in"}, {"sender", memberID.at("Ana")}}},
       {"count", 1}},
      kStep);
  ana->waitFor({{"groupMessages",
                 {{"id", first},
                  {"status", "delivered"},
                  {"deliveredTo", {memberID.at("Bo"), memberID.at("Cy")}}}}},
               kStep);

  // Members send too, and every text reaches both others.
  deliver(*bo, "Hi from Bo", {ana.get(), cy.get()});
  deliver(*cy, "And from Cy", {ana.get(), bo.get()});
  deliver(*ana, "All here", {bo.get(), cy.get()});

  // Each side holds the four texts once: its own as sent, the others' as received.
  const std::map<HeadlessProcess*, int> ownTexts = {{ana.get(), 2}, {bo.get(), 1}, {cy.get(), 1}};
  for (const auto& [side, own] : ownTexts) {
    SCOPED_TRACE(side->name());
    side->waitFor({{"outbox", 0}}, kStep);
    const Json state = side->state();
    int sent = 0;
    int received = 0;
    for (const Json& message : state["groupMessages"]) {
      if (message["direction"] == "out") ++sent;
      if (message["direction"] == "in" && !message["sender"].is_null()) ++received;
    }
    EXPECT_EQ(sent, own);
    EXPECT_EQ(received, 4 - own);
    // Every received text counts unread until the chat is read.
    EXPECT_EQ(groupIn(state, group)["unread"], 4 - own);
  }
  bo->ok({{"cmd", "group-read"}, {"group", group}});
  bo->waitFor({{"groups", {{"id", group}, {"unread", 0}}}}, 0);
}

TEST_F(Groups, RenameTimerAndAFileReachEveryMember) {
  formGroup();

  ana->ok({{"cmd", "group-rename"}, {"group", group}, {"name", "  Weekend plans  "}});
  for (HeadlessProcess* member : {ana.get(), bo.get(), cy.get()}) {
    SCOPED_TRACE(member->name());
    member->waitFor({{"groups", {{"id", group}, {"name", "Weekend plans"}}}}, kStep);
  }
  // Only the creator names the group or sets its timer.
  const Json refused = bo->command({{"cmd", "group-rename"}, {"group", group}, {"name", "Mine"}});
  EXPECT_EQ(refused["error"], "Only the person who made the group can do that.") << refused.dump();
  const Json refusedTimer =
      cy->command({{"cmd", "group-timer"}, {"group", group}, {"seconds", 60}});
  EXPECT_TRUE(refusedTimer.contains("error")) << refusedTimer.dump();

  // A timer reaches every member, and a text sent under it vanishes everywhere.
  ana->ok({{"cmd", "group-timer"}, {"group", group}, {"seconds", 5}});
  for (HeadlessProcess* member : {bo.get(), cy.get()}) {
    SCOPED_TRACE(member->name());
    member->waitFor({{"groups", {{"id", group}, {"timer", 5}}}}, kStep);
  }
  const std::string fleeting =
      ana->ok({{"cmd", "group-send"}, {"group", group}, {"text", "gone soon"}}).at("message");
  for (HeadlessProcess* member : {bo.get(), cy.get()}) {
    SCOPED_TRACE(member->name());
    member->waitFor({{"groupMessages", {{"id", fleeting}, {"disappears", true}}}}, kStep);
  }
  for (HeadlessProcess* member : {ana.get(), bo.get(), cy.get()}) {
    SCOPED_TRACE(member->name());
    member->waitFor({{"groupMessages", {{"id", fleeting}}}, {"count", 0}}, kStep);
  }
  ana->ok({{"cmd", "group-timer"}, {"group", group}, {"seconds", nullptr}});
  for (HeadlessProcess* member : {bo.get(), cy.get()}) {
    SCOPED_TRACE(member->name());
    member->waitFor({{"groups", {{"id", group}, {"timer", nullptr}}}}, kStep);
  }

  // A file of two parts, under both receivers' automatic download limit.
  const QString path = dir.path() + "/plans.bin";
  const std::int64_t size = 5 * kMiB;
  const std::string hash = writeRandomFile(path, size, 11);
  const std::string id =
      ana->ok({{"cmd", "group-send-file"}, {"group", group}, {"path", path.toStdString()}})
          .at("message");
  ana->waitFor({{"groupMessages", {{"id", id}, {"file", {{"state", "sent"}}}}}}, kTransfer);
  for (HeadlessProcess* member : {bo.get(), cy.get()}) {
    SCOPED_TRACE(member->name());
    member->waitFor({{"groupMessages",
                      {{"id", id},
                       {"direction", "in"},
                       {"sender", memberID.at("Ana")},
                       {"file",
                        {{"name", "plans.bin"},
                         {"size", size},
                         {"state", "available"},
                         {"progress", nullptr}}}}},
                     {"count", 1}},
                    kTransfer);
    const QString saved = dir.path() + "/saved-" + QString::fromStdString(member->name());
    member->ok({{"cmd", "save"}, {"message", id}, {"path", saved.toStdString()}});
    EXPECT_EQ(fileHash(saved), hash);
  }
  ana->waitFor({{"groupMessages", {{"id", id}, {"status", "delivered"}}}}, kStep);
}

TEST_F(Groups, LeaveReachesTheOthersAndMembersWhoAreGoneGetNothingNew) {
  formGroup();
  // The member lists to come keep the epoch's order.
  Json anaAndCy = Json::array();
  Json anaAlone = Json::array();
  for (const Json& member : members) {
    if (member["name"] != "Bo") anaAndCy.push_back(member);
    if (member["name"] == "Ana") anaAlone.push_back(member);
  }

  // Bo leaves: Ana and Cy see the notice and go on in an epoch without Bo.
  bo->ok({{"cmd", "group-leave"}, {"group", group}});
  bo->waitFor({{"groups", {{"id", group}, {"state", "left"}}}}, 0);
  for (HeadlessProcess* member : {ana.get(), cy.get()}) {
    SCOPED_TRACE(member->name());
    member->waitFor(Json::array({notice(group, "Bo left the group."),
                                 {{"groups", {{"id", group}, {"members", anaAndCy}}}}}),
                    kStep);
  }
  const Json gone = bo->ok({{"cmd", "group-send"}, {"group", group}, {"text", "bye"}});
  EXPECT_TRUE(gone["message"].is_null()) << gone.dump();

  // The next text reaches Cy and counts as delivered with Cy's receipt alone; Bo gets nothing.
  const std::string toCy = deliver(*ana, "Just us now", {cy.get()});
  bo->waitFor({{"groupMessages", {{"id", toCy}}}, {"count", 0}}, 0);

  // Ana removes Cy: Cy learns it, and the text after the removal goes out without reaching it.
  ana->ok({{"cmd", "group-remove"}, {"group", group}, {"member", memberID.at("Cy")}});
  ana->waitFor({{"groups", {{"id", group}, {"members", anaAlone}}}}, 0);
  cy->waitFor(Json::array({{{"groups", {{"id", group}, {"state", "removed"}}}},
                           notice(group, "You were removed from the group.")}),
              kStep);
  const std::string after =
      ana->ok({{"cmd", "group-send"}, {"group", group}, {"text", "Nobody else"}}).at("message");
  ana->waitFor({{"groupMessages", {{"id", after}, {"status", "sent"}}}}, kStep);
  const Json unseen =
      cy->command({{"cmd", "wait"}, {"for", {{"groupMessages", {{"id", after}}}}}, {"timeout", 5}});
  EXPECT_EQ(unseen["error"], "timed out") << unseen.dump();
  bo->waitFor({{"groupMessages", {{"id", after}}}, {"count", 0}}, 0);
  // A removed member cannot send into the group.
  const Json silent = cy->ok({{"cmd", "group-send"}, {"group", group}, {"text", "still here?"}});
  EXPECT_TRUE(silent["message"].is_null()) << silent.dump();
}

TEST_F(Groups, GroupCommandsAnswerWhatCannotBeDone) {
  begin(*ana, "Ana");
  const Json invitation = ana->ok({{"cmd", "invite"}, {"name", "Bo"}});
  const std::string pending = invitation.at("contact");
  // A group of one: nobody to invite yet.
  const std::string alone =
      ana->ok({{"cmd", "group-create"}, {"name", "Solo"}, {"contacts", Json::array()}}).at("group");
  const std::string me = groupIn(ana->state(), alone).at("me");
  const std::string unknown = "6F1C2D3E-0000-4000-8000-000000000001";

  const struct {
    Json request;
    std::string error;  // the whole answer's error, or empty: any error
  } cases[] = {
      {{{"cmd", "group-create"}, {"name", " \n "}}, "Give the group a name."},
      {{{"cmd", "group-create"}, {"name", "Team"}, {"contacts", {pending}}},
       "You can only add people you have a working chat with."},
      {{{"cmd", "group-create"}, {"name", "Team"}, {"contacts", pending}}, ""},
      {{{"cmd", "group-create"}, {"name", "Team"}, {"contacts", {unknown}}},
       "no contact " + unknown},
      {{{"cmd", "group-send"}, {"group", "not an id"}, {"text", "hi"}}, "\"group\" must be an id"},
      {{{"cmd", "group-send"}, {"group", unknown}, {"text", "hi"}}, "no group " + unknown},
      {{{"cmd", "group-remove"}, {"group", alone}, {"member", me}},
       "Only the person who made the group can do that."},
      {{{"cmd", "group-remove"}, {"group", alone}}, ""},
      {{{"cmd", "group-timer"}, {"group", alone}, {"seconds", "soon"}}, ""},
      {{{"cmd", "group-rename"}, {"group", alone}, {"name", "\u200B\u200B"}},
       "Give the group a name."},
  };
  for (const auto& [request, error] : cases) {
    SCOPED_TRACE(request.dump());
    const Json answer = ana->command(request);
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    if (!error.empty()) {
      EXPECT_EQ(answer["error"], error);
    }
  }
  // A blank text sends nothing; none of the refused commands made a group or a message.
  const Json blank = ana->ok({{"cmd", "group-send"}, {"group", alone}, {"text", "  \n"}});
  EXPECT_TRUE(blank["message"].is_null()) << blank.dump();
  const Json state = ana->state();
  EXPECT_EQ(state["groups"].size(), 1u) << state["groups"].dump();
  EXPECT_EQ(state["groupMessages"], Json::array());
  EXPECT_EQ(groupIn(state, alone)["name"], "Solo");
}

}  // namespace
}  // namespace ruvo::test
