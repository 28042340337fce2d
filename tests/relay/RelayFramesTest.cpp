// What a connection writes to its relay and how it reads the answers: subscriptions, publishes,
// end of stored events, relay authentication, and frames it must survive.
#include <gtest/gtest.h>

#include "crypto/Hex.hpp"
#include "relay/RelayConnection.hpp"
#include "relay/RelayTestSupport.hpp"

namespace ruvo {
namespace {

using namespace std::chrono_literals;
using test::FakeNetwork;
using test::Json;
using test::pump;
using Type = RelaySocket::Event::Type;

const std::string kURL = "wss://relay.example";

QCoro::Task<> capture(QCoro::Task<bool> task, std::shared_ptr<std::optional<bool>> out) {
  *out = co_await task;
}

NostrEvent sealedEvent(std::uint8_t n = 9) {
  return NostrEvent::sign(test::keyNumber(n), 1'700'000'000, NostrEvent::kindSealed,
                          {{"p", std::string(64, 'a')}}, "sealed");
}

class RelayFramesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connection = RelayConnection::make(kURL, "g", ProxySetting::direct(),
                                       network.environment(clock, random));
    connection->start();
    pump();
    FakeNetwork::accept(socket());
  }
  void TearDown() override {
    connection.reset();
    pump();
  }
  test::SocketRecord& socket() { return *network.sockets.back(); }
  std::shared_ptr<std::optional<bool>> publish(const NostrEvent& event) {
    auto out = std::make_shared<std::optional<bool>>();
    capture(connection->publish(event), out);
    pump();
    return out;
  }
  void reconnect() {
    socket().deliver(Type::failed, "dropped");
    clock.advance(2s);
    pump();
    FakeNetwork::accept(socket());
  }

  platform::VirtualClock clock;
  test::SeededRandom random;
  FakeNetwork network;
  std::unique_ptr<RelayConnection> connection;
};

TEST_F(RelayFramesTest, SetSubscriptionsSendsOnlyTheDifference) {
  const Listener a = test::listener("a", {1, 2}, {kURL}, "g", false, 1'700'000'000.75);
  const Listener b = test::listener("b", {3}, {kURL}, "g");
  connection->setSubscriptions({a, b});
  auto requests = socket().frames("REQ");
  ASSERT_EQ(requests.size(), 2U);
  // The filter has exactly kinds, #p and since (whole seconds), and the wire id is fresh hex.
  const auto requestOf = [&](const Listener& l) {
    for (const auto& frame : socket().frames("REQ")) {
      if (frame[2]["#p"][0] == hexString(l.keys[0].publicKey())) return frame;
    }
    return Json();
  };
  const Json requestA = requestOf(a);
  ASSERT_FALSE(requestA.is_null());
  EXPECT_EQ(requestA[2],
            (Json{{"kinds", {1059}},
                  {"#p", {hexString(a.keys[0].publicKey()), hexString(a.keys[1].publicKey())}},
                  {"since", 1'700'000'000}}));
  const std::string wireA = requestA[1];
  EXPECT_EQ(wireA.size(), 16U);
  EXPECT_TRUE(bytesFromHex(wireA).has_value());

  socket().sent.clear();
  connection->setSubscriptions({a, b});
  EXPECT_TRUE(socket().sent.empty()) << "an unchanged list sends nothing";

  Listener movedA = a;
  movedA.since = dateFromSecondsSince1970(1'700'000'500);
  connection->setSubscriptions({movedA, b});
  requests = socket().frames();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0][0], "REQ");
  EXPECT_EQ(requests[0][1], wireA) << "a changed listener keeps its wire id";
  EXPECT_EQ(requests[0][2]["since"], 1'700'000'500);

  socket().sent.clear();
  connection->setSubscriptions({b});
  EXPECT_EQ(socket().frames(), (std::vector<Json>{Json::array({"CLOSE", wireA})}));

  socket().sent.clear();
  connection->setSubscriptions({b, a});
  requests = socket().frames();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_NE(requests[0][1], wireA) << "a listener that comes back gets a new wire id";
}

TEST_F(RelayFramesTest, PublishReportsTheRelaysVerdict) {
  struct Case {
    const char* name;
    std::optional<Json> answer;  // after "OK", id; none: the relay stays silent
    bool accepted;
    std::optional<std::string> rejection;
  };
  const Case cases[] = {
      {"accepted", Json::array({true, ""}), true, std::nullopt},
      {"refused without reason", Json::array({false}), false, "no reason given"},
      {"refused with reason", Json::array({false, "blocked: spam"}), false, "blocked: spam"},
      {"refused with a non-text reason", Json::array({false, 5}), false, "no reason given"},
      {"accepted given as text", Json::array({"true"}), false, "no reason given"},
      {"silent", std::nullopt, false, std::nullopt},
  };
  std::uint8_t n = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NostrEvent event = sealedEvent(n++);
    auto result = publish(event);
    ASSERT_EQ(socket().frames("EVENT").back(), Json::array({"EVENT", event.toJson()}));
    EXPECT_FALSE(result->has_value());
    if (c.answer) {
      Json frame = Json::array({"OK", event.id});
      for (const auto& element : *c.answer) frame.push_back(element);
      socket().relaySays(frame);
    } else {
      clock.advance(19s);
      pump();
      EXPECT_FALSE(result->has_value());
      clock.advance(1s);
      pump();
    }
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ(**result, c.accepted);
    if (c.rejection) {
      EXPECT_EQ(connection->lastRejection(), c.rejection);
    }
  }
}

TEST_F(RelayFramesTest, PublishIsAnsweredFalseWhenNotConnectedOrWhenTheSocketFails) {
  const NostrEvent event = sealedEvent();
  auto pending = publish(event);
  socket().deliver(Type::failed, "dropped");
  ASSERT_TRUE(pending->has_value());
  EXPECT_FALSE(**pending);

  const std::size_t sent = socket().sent.size();
  auto offline = publish(event);
  ASSERT_TRUE(offline->has_value());
  EXPECT_FALSE(**offline);
  EXPECT_EQ(socket().sent.size(), sent) << "nothing is sent while not connected";
}

TEST_F(RelayFramesTest, ANewerPublishOfTheSameEventAnswersTheOlderFalse) {
  const NostrEvent event = sealedEvent();
  auto first = publish(event);
  auto second = publish(event);
  ASSERT_TRUE(first->has_value());
  EXPECT_FALSE(**first);
  EXPECT_FALSE(second->has_value());
  socket().relaySays(Json::array({"OK", event.id, true, ""}));
  ASSERT_TRUE(second->has_value());
  EXPECT_TRUE(**second);
  // The first attempt's time-out finds nothing of its own and does nothing.
  clock.advance(30s);
  pump();
}

TEST_F(RelayFramesTest, EndOfStoredClosesAScanThatStaysFinishedAcrossReconnects) {
  const Listener scan = test::listener("scan-1", {1}, {kURL}, "g", true);
  const Listener live = test::listener("listen-1", {2}, {kURL}, "g", false);
  connection->setSubscriptions({scan, live});
  std::string scanWire;
  std::string liveWire;
  for (const auto& frame : socket().frames("REQ")) {
    (frame[2]["#p"][0] == hexString(scan.keys[0].publicKey()) ? scanWire : liveWire) = frame[1];
  }
  socket().sent.clear();
  socket().relaySays(Json::array({"EOSE", liveWire}));
  socket().relaySays(Json::array({"EOSE", scanWire}));
  EXPECT_EQ(socket().frames(), (std::vector<Json>{Json::array({"CLOSE", scanWire})}));
  EXPECT_TRUE(connection->finished().contains("scan-1"));

  reconnect();
  ASSERT_EQ(socket().frames("REQ").size(), 1U);
  EXPECT_EQ(socket().frames("REQ")[0][1], liveWire);
  connection->setSubscriptions({scan, live});
  EXPECT_EQ(socket().frames("REQ").size(), 1U) << "still finished while listed";

  connection->setSubscriptions({live});
  connection->setSubscriptions({scan, live});
  const auto again = socket().frames("REQ");
  ASSERT_EQ(again.size(), 2U);
  EXPECT_NE(again[1][1], scanWire);
}

TEST_F(RelayFramesTest, AuthChallengesAreAnsweredPerKeyWithinTheLimits) {
  // 250 keys in all: one challenge answers the first 200.
  std::vector<Listener> listeners;
  for (int i = 0; i < 5; ++i) {
    std::vector<std::uint8_t> numbers;
    for (int k = 0; k < 50; ++k) numbers.push_back(static_cast<std::uint8_t>(i * 50 + k + 1));
    listeners.push_back(test::listener("l" + std::to_string(i), numbers, {kURL}, "g"));
  }
  connection->setSubscriptions(listeners);
  socket().sent.clear();
  socket().relaySays(Json::array({"AUTH", "challenge-1"}));
  auto answers = socket().frames("AUTH");
  ASSERT_EQ(answers.size(), 200U);
  const NostrEvent answer = NostrEvent::fromJson(answers[0][1]);
  EXPECT_TRUE(answer.verify());
  EXPECT_EQ(answer.kind, NostrEvent::kindRelayAuthentication);
  EXPECT_EQ(answer.content, "");
  EXPECT_EQ(answer.tags, (NostrEvent::Tags{{"relay", kURL}, {"challenge", "challenge-1"}}));
  EXPECT_EQ(
      answer.created_at,
      std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count());

  // Three challenges per socket; a reconnect allows three more.
  socket().relaySays(Json::array({"AUTH", "2"}));
  socket().relaySays(Json::array({"AUTH", "3"}));
  socket().sent.clear();
  socket().relaySays(Json::array({"AUTH", "4"}));
  EXPECT_TRUE(socket().frames("AUTH").empty());
  reconnect();
  socket().relaySays(Json::array({"AUTH", "5"}));
  EXPECT_EQ(socket().frames("AUTH").size(), 200U);
}

TEST_F(RelayFramesTest, ClosedForAuthenticationRequestsAgainAfterTwoSeconds) {
  const Listener l = test::listener("a", {1}, {kURL}, "g");
  connection->setSubscriptions({l});
  const Json request = socket().frames("REQ")[0];
  socket().sent.clear();
  socket().relaySays(Json::array({"CLOSED", request[1], "auth-required: sign in first"}));
  socket().relaySays(Json::array({"CLOSED", request[1], "error: something else"}));
  clock.advance(1999ms);
  pump();
  EXPECT_TRUE(socket().sent.empty());
  clock.advance(1ms);
  pump();
  EXPECT_EQ(socket().frames(), (std::vector<Json>{request}));
  EXPECT_EQ(connection->subscriptions().size(), 1U) << "CLOSED drops nothing";
}

TEST_F(RelayFramesTest, MalformedAndUnknownFramesAreIgnoredAndTheConnectionKeepsWorking) {
  std::vector<NostrEvent> received;
  connection->onEvent = [&](const NostrEvent& event) { received.push_back(event); };
  const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
  const std::vector<std::string> junk = {
      "",
      "not json",
      "{}",
      "[]",
      "[1]",
      "[\"EVENT\"]",
      "[\"EVENT\",\"s\",\"text\"]",
      "[\"EVENT\",\"s\",{\"id\":1}]",
      "[\"OK\",1,true]",
      "[\"OK\",\"x\"]",
      "[\"EOSE\"]",
      "[\"EOSE\",7]",
      "[\"CLOSED\",\"x\"]",
      "[\"CLOSED\",\"x\",3]",
      "[\"AUTH\"]",
      "[\"AUTH\",5]",
      "[\"NOTICE\",\"hello\"]",
      "[\"WHAT\",1,2,3]",
      "[\"EVENT\",\"s\",{}]",
      deep,
      "[\"OK\",\"" + std::string(500'000, 'x') + "\",false,\"long\"]",
      "\xff\xfe[\"EVENT\"",
  };
  for (const std::string& text : junk) {
    socket().deliver(Type::text, text);
    socket().deliver(Type::binary);
  }
  EXPECT_TRUE(connection->isConnected());
  EXPECT_TRUE(received.empty());

  // A well-formed event still arrives, also under a wire id the connection does not know.
  const NostrEvent event = sealedEvent();
  socket().relaySays(Json::array({"EVENT", "unknown-sub", event.toJson()}));
  ASSERT_EQ(received.size(), 1U);
  EXPECT_EQ(received[0], event);
}

}  // namespace
}  // namespace ruvo
