// A sender killed again and again while its sends are pipelined: every text whose send was
// answered is in its chat after the restart and reaches the peer, which keeps running.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <iostream>
#include <memory>
#include <random>
#include <set>

#include "e2e/HeadlessProcess.hpp"
#include "world/World.hpp"

namespace ruvo::test {
namespace {

using Json = nlohmann::json;

constexpr double kCrashStep = 45;
constexpr int kCrashRounds = 20;
constexpr int kCrashTexts = 12;

class Crash : public ::testing::Test {
 protected:
  void SetUp() override {
    RUVO_REQUIRE_WORLD();
    ana = std::make_unique<HeadlessProcess>("Ana", dir.path() + "/ana");
    bo = std::make_unique<HeadlessProcess>("Bo", dir.path() + "/bo");
  }

  QTemporaryDir dir;
  std::unique_ptr<HeadlessProcess> ana;
  std::unique_ptr<HeadlessProcess> bo;
};

// Takes a state and a contact; returns the ids of the outgoing messages of that chat.
std::set<std::string> outgoingIDs(const Json& state, const std::string& contact) {
  std::set<std::string> ids;
  for (const Json& message : state["messages"]) {
    if (message["contact"] == contact && message["direction"] == "out") ids.insert(message["id"]);
  }
  return ids;
}

TEST_F(Crash, AnsweredTextsOutliveKillsAmidPipelinedSendsAndReachThePeer) {
  const std::vector<std::string> relays = {World::instance().relay("relay1").url.toStdString(),
                                           World::instance().relay("relay2").url.toStdString()};
  ana->begin("Ana", {{"relays", relays}});
  bo->begin("Bo", {{"relays", relays}});
  const Json invitation = ana->ok({{"cmd", "invite"}, {"name", ""}});
  const std::string boAtAna = invitation.at("contact");
  const std::string anaAtBo =
      bo->ok({{"cmd", "accept"}, {"link", invitation.at("link")}, {"name", ""}}).at("contact");
  ana->waitFor({{"contacts", {{"id", boAtAna}, {"state", "connected"}}}}, kCrashStep);
  bo->waitFor({{"contacts", {{"id", anaAtBo}, {"state", "connected"}}}}, kCrashStep);

  // A failure names the seed, from which the kill moments of its rounds follow.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::set<std::string> answered;
  std::set<std::string> lost;
  int kills = 0;
  for (int round = 0; round < kCrashRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The moment of the kill: after a random number of answers, while the later sends are still
    // being sealed and written (none of them is awaited before the next is written).
    const int killAfter = std::uniform_int_distribution<int>(0, kCrashTexts)(random);
    for (int i = 0; i < kCrashTexts; ++i) {
      ana->post({{"cmd", "send"},
                 {"contact", boAtAna},
                 {"text", "round " + std::to_string(round) + " text " + std::to_string(i)}});
    }
    std::vector<Json> answers;
    while (static_cast<int>(answers.size()) < killAfter) answers.push_back(ana->answer());
    for (Json& late : ana->crash()) answers.push_back(std::move(late));
    ++kills;
    for (const Json& answer : answers) {
      ASSERT_TRUE(answer.contains("message") && answer["message"].is_string()) << answer.dump();
      answered.insert(answer["message"]);
    }
    // The peer keeps talking meanwhile, so its chat grows with every round.
    bo->ok({{"cmd", "send"}, {"contact", anaAtBo}, {"text", "reply " + std::to_string(round)}});

    // Loaded again before anything runs: every answered text is in the chat.
    ana->launch();
    const std::set<std::string> stored = outgoingIDs(ana->state(), boAtAna);
    for (const std::string& id : answered) {
      if (!stored.contains(id) && lost.insert(id).second) ADD_FAILURE() << "lost " << id;
    }
    ana->ok({{"cmd", "start"}});
  }

  std::cout << "[ crash loop ] rounds " << kCrashRounds << ", kills " << kills << ", answered texts "
            << answered.size() << ", lost " << lost.size() << "\n";

  // And each of them reaches the peer, which also takes it once only.
  Json all = Json::array();
  for (const std::string& id : answered) {
    if (lost.contains(id)) continue;
    all.push_back({{"messages", {{"id", id}, {"contact", anaAtBo}, {"direction", "in"}}},
                   {"count", 1}});
  }
  try {
    bo->waitFor(all, 120);
  } catch (...) {
    // What the sender holds of the texts that did not arrive tells a send never made from a
    // delivery that stalled.
    std::cout << "[ crash loop ] Ana: " << ana->state().dump() << "\n";
    throw;
  }
  ana->quit();
  bo->quit();
}

}  // namespace
}  // namespace ruvo::test
