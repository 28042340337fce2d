// Two people, each with their own ruvo-headless process, data folder and keyring, meet through an
// invitation and talk through the world's relays: names, texts and receipts both ways, a
// disappearing timer, an outbox that outlasts a relay restart, texts that wait for a stopped
// receiver, the end of a chat, and a restart of both sides on their stored data.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>
#include <set>

#include "e2e/HeadlessProcess.hpp"
#include "world/World.hpp"

namespace ruvo::test {
namespace {

using Json = nlohmann::json;

// Generous bounds: every step is a condition, these only end a step that never comes.
constexpr double kStep = 45;
constexpr double kRelayRestart = 90;

class Messaging : public ::testing::Test {
 protected:
  void SetUp() override {
    RUVO_REQUIRE_WORLD();
    ana = std::make_unique<HeadlessProcess>("Ana", dir.path() + "/ana");
    bo = std::make_unique<HeadlessProcess>("Bo", dir.path() + "/bo");
  }

  static std::string relayURL(const char* name) {
    return World::instance().relay(name).url.toStdString();
  }

  // Takes a side, its display name and relays; launches and starts it.
  static void begin(HeadlessProcess& side, const std::string& displayName,
                    const std::vector<std::string>& relays) {
    side.begin(displayName, {{"relays", relays}});
  }

  // Takes the relays of both sides; Ana invites, Bo accepts, both wait until they are connected
  // and know each other by the name the other's hello carried (both left the name empty).
  void connect(const std::vector<std::string>& relays) {
    begin(*ana, "Ana", relays);
    begin(*bo, "Bo", relays);
    const Json invitation = ana->ok({{"cmd", "invite"}, {"name", ""}});
    boAtAna = invitation.at("contact");
    const std::string link = invitation.at("link");
    ASSERT_TRUE(link.starts_with("ruvo://invite#")) << link;
    anaAtBo = bo->ok({{"cmd", "accept"}, {"link", link}, {"name", ""}}).at("contact");
    ana->waitFor({{"contacts", {{"id", boAtAna}, {"state", "connected"}, {"name", "Bo"}}}}, kStep);
    bo->waitFor({{"contacts", {{"id", anaAtBo}, {"state", "connected"}, {"name", "Ana"}}}}, kStep);
  }

  // Sends a text and waits for it on the other side and for its receipt.
  static std::string deliver(HeadlessProcess& from, const std::string& contact, HeadlessProcess& to,
                             const std::string& toContact, const std::string& text) {
    return test::deliver(from, contact, to, toContact, text, kStep);
  }

  QTemporaryDir dir;
  std::unique_ptr<HeadlessProcess> ana;
  std::unique_ptr<HeadlessProcess> bo;
  std::string boAtAna;  // Bo's id in Ana's contacts
  std::string anaAtBo;  // Ana's id in Bo's contacts
};

TEST_F(Messaging, InvitationConnectsBothSidesAndTextsGetReceiptsBothWays) {
  connect({relayURL("relay1"), relayURL("relay2")});
  deliver(*ana, boAtAna, *bo, anaAtBo, "Hello Bo");
  deliver(*bo, anaAtBo, *ana, boAtAna, "Hi Ana, got it");
  // Each side holds exactly the two texts, nothing doubled, and nothing is left to send.
  for (HeadlessProcess* side : {ana.get(), bo.get()}) {
    SCOPED_TRACE(side->name());
    side->waitFor({{"outbox", 0}}, kStep);
    EXPECT_EQ(side->state()["messages"].size(), 2u);
  }
}

TEST_F(Messaging, DisappearingTimerReachesThePeerAndTextsVanishOnBothSides) {
  connect({relayURL("relay1"), relayURL("relay2")});
  ana->ok({{"cmd", "timer"}, {"contact", boAtAna}, {"seconds", 5}});
  bo->waitFor({{"contacts", {{"id", anaAtBo}, {"timer", 5}}}}, kStep);

  const std::string id =
      ana->ok({{"cmd", "send"}, {"contact", boAtAna}, {"text", "gone soon"}}).at("message");
  bo->waitFor({{"messages", {{"id", id}, {"direction", "in"}, {"disappears", true}}}}, kStep);
  for (HeadlessProcess* side : {ana.get(), bo.get()}) {
    SCOPED_TRACE(side->name());
    side->waitFor({{"messages", {{"id", id}}}, {"count", 0}}, kStep);
  }

  // Turned off again, texts stay.
  ana->ok({{"cmd", "timer"}, {"contact", boAtAna}, {"seconds", nullptr}});
  bo->waitFor({{"contacts", {{"id", anaAtBo}, {"timer", nullptr}}}}, kStep);
  const std::string kept = deliver(*ana, boAtAna, *bo, anaAtBo, "this one stays");
  bo->waitFor({{"messages", {{"id", kept}, {"disappears", false}}}}, 0);
}

TEST_F(Messaging, OutboxCatchesUpARelayThatWasRestartedMeanwhile) {
  const std::string relay = relayURL("relay4");
  connect({relay});
  const World& world = World::instance();
  world.stopServer("relay4");
  ana->waitFor({{"relays", {{relay, false}}}}, kStep);

  const std::string id =
      ana->ok({{"cmd", "send"}, {"contact", boAtAna}, {"text", "while the relay is down"}})
          .at("message");
  const Json held = ana->state();
  EXPECT_GE(held["outbox"].get<int>(), 1);
  for (const Json& message : held["messages"]) {
    if (message["id"] == id) {
      EXPECT_NE(message["status"], "sent") << message.dump();
    }
  }

  world.startServer("relay4");
  bo->waitFor({{"messages", {{"id", id}, {"direction", "in"}, {"text", "while the relay is down"}}},
               {"count", 1}},
              kRelayRestart);
  ana->waitFor({{"messages", {{"id", id}, {"status", "delivered"}}}}, kRelayRestart);
  ana->waitFor({{"outbox", 0}}, kStep);
}

TEST_F(Messaging, TextsSentWhileTheReceiverIsStoppedAllArriveAfterItStarts) {
  connect({relayURL("relay1"), relayURL("relay2")});
  bo->ok({{"cmd", "stop"}});

  constexpr int kTexts = 25;
  std::set<std::string> texts;
  for (int i = 1; i <= kTexts; ++i) {
    const std::string text = "text " + std::to_string(i) + " of " + std::to_string(kTexts);
    ana->ok({{"cmd", "send"}, {"contact", boAtAna}, {"text", text}});
    texts.insert(text);
  }
  // All of them are on the relays before the receiver comes back.
  ana->waitFor({{"messages", {{"direction", "out"}, {"status", "sent"}}}, {"count", kTexts}},
               kStep);
  EXPECT_EQ(bo->state()["messages"].size(), 0u);

  bo->ok({{"cmd", "start"}});
  bo->waitFor({{"messages", {{"direction", "in"}}}, {"count", kTexts}}, kStep);
  std::set<std::string> arrived;
  const Json received = bo->state();
  for (const Json& message : received["messages"]) arrived.insert(message["text"]);
  EXPECT_EQ(arrived, texts);
  ana->waitFor({{"messages", {{"direction", "out"}, {"status", "delivered"}}}, {"count", kTexts}},
               kStep);
}

TEST_F(Messaging, EndingAChatDeletesItHereAndEndsItThere) {
  connect({relayURL("relay1"), relayURL("relay2")});
  deliver(*ana, boAtAna, *bo, anaAtBo, "last words");
  ana->ok({{"cmd", "end"}, {"contact", boAtAna}});

  const Json after = ana->state();
  EXPECT_EQ(after["contacts"], Json::array());
  EXPECT_EQ(after["messages"], Json::array());
  bo->waitFor({{"contacts", {{"id", anaAtBo}, {"state", "ended"}}}}, kStep);
  // The ended chat keeps its messages and sends nothing more.
  const Json sent = bo->ok({{"cmd", "send"}, {"contact", anaAtBo}, {"text", "anyone?"}});
  EXPECT_TRUE(sent["message"].is_null()) << sent.dump();
  EXPECT_EQ(bo->state()["messages"].size(), 1u);
}

TEST_F(Messaging, RestartOfBothSidesKeepsContactsMessagesAndSessions) {
  connect({relayURL("relay1"), relayURL("relay2")});
  deliver(*ana, boAtAna, *bo, anaAtBo, "before the restart");
  deliver(*bo, anaAtBo, *ana, boAtAna, "also before");
  for (HeadlessProcess* side : {ana.get(), bo.get()}) side->waitFor({{"outbox", 0}}, kStep);

  const Json anaBefore = ana->state();
  const Json boBefore = bo->state();
  ana->quit();
  bo->quit();

  // Loaded again from the store, before anything runs: the same contacts and messages.
  ana->launch();
  bo->launch();
  const Json anaAfter = ana->state();
  const Json boAfter = bo->state();
  EXPECT_EQ(anaAfter["contacts"], anaBefore["contacts"]);
  EXPECT_EQ(anaAfter["messages"], anaBefore["messages"]);
  EXPECT_EQ(boAfter["contacts"], boBefore["contacts"]);
  EXPECT_EQ(boAfter["messages"], boBefore["messages"]);

  // The settings came back too, and the ratchets go on where they stopped.
  ana->ok({{"cmd", "start"}});
  bo->ok({{"cmd", "start"}});
  deliver(*ana, boAtAna, *bo, anaAtBo, "after the restart");
  deliver(*bo, anaAtBo, *ana, boAtAna, "welcome back");
}

}  // namespace
}  // namespace ruvo::test
