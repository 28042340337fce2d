// The session's data: which epochs are acceptable, and the stored JSON form.
#include <gtest/gtest.h>

#include "crypto/JsonCoding.hpp"
#include "groups/GroupSession.hpp"
#include "groups/GroupTestSupport.hpp"
#include "model/ChatGroup.hpp"

namespace ruvo {
namespace {

using test::makeEpoch;
using test::makePerson;
using test::Person;

GroupEpoch baseEpoch() {
  GroupEpoch epoch = makeEpoch(1, {makePerson(1)});
  epoch.members.front().postQuantumKeyHash = Bytes(32, 9);
  return epoch;
}

std::vector<GroupMember> membersOf(std::size_t count) {
  std::vector<GroupMember> members;
  for (std::size_t i = 0; i < count; ++i) {
    members.push_back({QUuid::createUuid(), "m", Bytes(32, 1), std::nullopt});
  }
  return members;
}

TEST(GroupEpochAcceptance, FollowsEveryRule) {
  const std::string e = "\xC3\xA9";  // one character, two bytes
  std::string longAccented;
  for (int i = 0; i < 64; ++i) longAccented += e;
  struct Rule {
    const char* what;
    std::function<void(GroupEpoch&)> change;
    bool acceptable;
  };
  const std::vector<Rule> cases = {
      {"as made", [](GroupEpoch&) {}, true},
      {"secret of 31 bytes", [](GroupEpoch& x) { x.secret.resize(31); }, false},
      {"secret of 33 bytes", [](GroupEpoch& x) { x.secret.resize(33); }, false},
      {"no members", [](GroupEpoch& x) { x.members.clear(); }, false},
      {"10 members", [](GroupEpoch& x) { x.members = membersOf(10); }, true},
      {"11 members", [](GroupEpoch& x) { x.members = membersOf(11); }, false},
      {"same id twice",
       [](GroupEpoch& x) {
         x.members = membersOf(2);
         x.members[1].id = x.members[0].id;
       },
       false},
      {"signing key of 31 bytes", [](GroupEpoch& x) { x.members[0].signingKey.resize(31); }, false},
      {"name of 64 letters", [](GroupEpoch& x) { x.members[0].name = std::string(64, 'a'); }, true},
      {"name of 65 letters", [](GroupEpoch& x) { x.members[0].name = std::string(65, 'a'); },
       false},
      {"64 characters in 128 bytes", [&](GroupEpoch& x) { x.members[0].name = longAccented; },
       true},
      {"64 characters with a combining mark",
       [](GroupEpoch& x) { x.members[0].name = std::string(63, 'a') + "e\xCC\x81"; }, true},
      {"key hash of 33 bytes",
       [](GroupEpoch& x) { x.members[0].postQuantumKeyHash = Bytes(33, 1); }, false},
      {"no key hash", [](GroupEpoch& x) { x.members[0].postQuantumKeyHash.reset(); }, true},
      {"8 relays", [](GroupEpoch& x) { x.relays = std::vector<std::string>(8, test::testRelay); },
       true},
      {"9 relays", [](GroupEpoch& x) { x.relays = std::vector<std::string>(9, test::testRelay); },
       false},
      {"no relays", [](GroupEpoch& x) { x.relays.clear(); }, false},
      {"ws relay", [](GroupEpoch& x) { x.relays = {"ws://relay1.example.com"}; }, false},
      {"WSS in capitals", [](GroupEpoch& x) { x.relays = {"WSS://relay1.example.com"}; }, false},
      {"relay without host", [](GroupEpoch& x) { x.relays = {"wss:relay"}; }, false},
      {"loopback relay", [](GroupEpoch& x) { x.relays = {"wss://127.0.0.1"}; }, false},
      {"private relay", [](GroupEpoch& x) { x.relays = {"wss://192.168.1.4:7777"}; }, false},
      {"local name", [](GroupEpoch& x) { x.relays = {"wss://relay.local"}; }, false},
  };
  for (const Rule& c : cases) {
    GroupEpoch epoch = baseEpoch();
    c.change(epoch);
    EXPECT_EQ(epoch.isAcceptable(), c.acceptable) << c.what;
  }
}

class GroupSessionJson : public ::testing::Test {
 protected:
  void SetUp() override {
    alice = makePerson(1, true);
    bob = makePerson(2);
    session = test::sessionFor(group, alice, makeEpoch(4, {alice, bob}, true));
    session.startEpoch(makeEpoch(5, {alice, bob}), dateFromSecondsSince1970(1700000000.25));
    // Give bob's chain some history so that both maps carry entries.
    session.current.receiving[bob.id].next = 7;
    session.current.receiving[bob.id].skipped = {{2, Bytes(32, 2)}, {5, Bytes(32, 5)}};
    session.current.sendIndex = 3;
  }
  QUuid group = QUuid::createUuid();
  Person alice, bob;
  GroupSession session;
};

TEST_F(GroupSessionJson, RoundTripsAndUsesTheStoredKeys) {
  const wire::Json json = session.toJson();
  for (const char* key :
       {"v", "groupID", "me", "signingKey", "current", "previous", "postQuantumSeed"}) {
    EXPECT_TRUE(json.contains(key)) << key;
  }
  EXPECT_EQ(json["v"], 1);
  EXPECT_EQ(json["groupID"], wire::uuidText(group));  // upper case
  // endedAt counts from 2001-01-01: 1700000000.25 - 978307200.
  EXPECT_DOUBLE_EQ(json["previous"][0]["endedAt"].get<double>(), 721692800.25);
  EXPECT_EQ(json["previous"][0]["shaped"], true);
  EXPECT_FALSE(json["current"].contains("endedAt"));
  EXPECT_FALSE(json["current"].contains("shaped"));
  EXPECT_EQ(GroupSession::fromJson(wire::parse(wire::dump(json))), session);
  EXPECT_TRUE(groupSessionIncludesMe(json));
}

TEST_F(GroupSessionJson, OptionalsAndVersionReadAsSpecified) {
  wire::Json json = session.toJson();
  json["v"] = 7;
  json.erase("postQuantumSeed");
  json["current"]["shaped"] = false;
  json["previous"][0]["endedAt"] = nullptr;
  const GroupSession read = GroupSession::fromJson(json);
  EXPECT_EQ(read.formatVersion, 1);
  EXPECT_FALSE(read.postQuantumSeed);
  EXPECT_EQ(read.current.shaped, std::optional<bool>(false));
  EXPECT_FALSE(read.current.isShaped());
  EXPECT_FALSE(read.previous[0].endedAt);
  const wire::Json written = read.toJson();
  EXPECT_EQ(written["v"], 1);
  EXPECT_FALSE(written.contains("postQuantumSeed"));
  EXPECT_FALSE(written["previous"][0].contains("endedAt"));
}

TEST_F(GroupSessionJson, AMemberAloneHasAnEmptyReceivingMap) {
  const GroupSession alone = test::sessionFor(group, alice, makeEpoch(1, {alice}));
  EXPECT_TRUE(alone.current.receiving.empty());
  EXPECT_TRUE(alone.toJson()["current"]["receiving"].empty());
  EXPECT_EQ(GroupSession::fromJson(alone.toJson()), alone);
}

TEST_F(GroupSessionJson, RefusesMissingOrMistypedValues) {
  const wire::Json good = session.toJson();
  const std::vector<std::function<void(wire::Json&)>> breakages = {
      [](wire::Json& j) { j.erase("me"); },
      [](wire::Json& j) { j.erase("previous"); },
      [](wire::Json& j) { j["groupID"] = "not a uuid"; },
      [](wire::Json& j) { j["signingKey"] = "***"; },
      [](wire::Json& j) { j["current"].erase("receiving"); },
      [](wire::Json& j) { j["current"]["sendIndex"] = -1; },
      [](wire::Json& j) { j["current"]["sendIndex"] = "3"; },
      [](wire::Json& j) { j["current"]["receiving"].push_back("dangling key"); },
      [](wire::Json& j) { j["current"]["receiving"][1].erase("skipped"); },
      [](wire::Json& j) { j["current"]["receiving"][1]["skipped"][0] = "two"; },
      [](wire::Json& j) { j["previous"][0]["endedAt"] = "yesterday"; },
      [](wire::Json& j) { j["current"]["members"][0].erase("signingKey"); },
      [](wire::Json& j) { j = wire::Json::array(); },
  };
  for (std::size_t i = 0; i < breakages.size(); ++i) {
    wire::Json broken = good;
    breakages[i](broken);
    EXPECT_THROW(GroupSession::fromJson(broken), DecodingError) << "breakage " << i;
  }
}

}  // namespace
}  // namespace ruvo
