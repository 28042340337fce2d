// The relay probe on a virtual clock, the test playing the relay: the test event and its
// deletion, every outcome, the read-back's limits, and cancellation.
#include <gtest/gtest.h>

#include <cmath>

#include "RelayTestSupport.hpp"
#include "crypto/Base64.hpp"
#include "relay/RelayHealthBook.hpp"

namespace ruvo {
namespace {

using namespace std::chrono_literals;
using test::Json;
using Type = RelaySocket::Event::Type;
using Result = std::optional<std::optional<ProbeOutcome>>;

QCoro::Task<> capture(QCoro::Task<std::optional<ProbeOutcome>> task, std::shared_ptr<Result> out) {
  *out = co_await task;
}

class RelayProbeTest : public ::testing::Test {
 protected:
  platform::VirtualClock clock;
  test::SeededRandom random;
  test::FakeNetwork network;
  std::shared_ptr<platform::CancelHandle> cancel = std::make_shared<platform::CancelHandle>();
  std::shared_ptr<Result> result = std::make_shared<Result>();

  void start(std::string url = "wss://relay.example.com") {
    capture(RelayHealthBook::checkRelay(std::move(url),
                                        ProxySetting::socks("proxy.example", 9050, "pw"), 7, cancel,
                                        network.environment(clock, random)),
            result);
    test::pump();
  }
  void advance(platform::Clock::Duration d) {
    clock.advance(d);
    test::pump();
  }
  test::SocketRecord& relay() { return *network.sockets.at(0); }
  double nowSeconds() const {
    return std::chrono::duration<double>(clock.now().time_since_epoch()).count();
  }
  // Opens the connection and lets the probe see it; returns the subscription's wire id.
  std::string open() {
    test::FakeNetwork::accept(relay());
    advance(500ms);
    return relay().frames("REQ").back()[1].get<std::string>();
  }
  // The latest event the probe published on the relay connection.
  Json lastPublished() { return relay().frames("EVENT").back()[1]; }
  void answerOK(bool accepted, std::string reason = "") {
    relay().relaySays({"OK", lastPublished()["id"], accepted, reason});
  }
  // Accepts the test event and delivers it on the subscription.
  Json acceptAndDeliver(const std::string& wireId) {
    answerOK(true);
    const Json event = lastPublished();
    relay().relaySays({"EVENT", wireId, event});
    advance(500ms);
    advance(2s);
    return event;
  }
  test::SocketRecord& readBackSocket() { return *network.sockets.at(1); }
  // Ends the probe by accepting the deletion request.
  void acceptDeletion() {
    EXPECT_EQ(lastPublished()["kind"], 5);
    answerOK(true);
  }
};

TEST_F(RelayProbeTest, HealthyRelaySucceedsWithTheRightEvents) {
  start();
  const double now = nowSeconds();
  const std::string wireId = open();
  const Json filter = relay().frames("REQ").back()[2];
  const Json event = acceptAndDeliver(wireId);

  // The test event: kind 1059 to the mailbox, an envelope-sized body, back-dated up to two days,
  // expiring after the retention period; the subscription reaches a minute further back.
  EXPECT_EQ(event["kind"], 1059);
  EXPECT_EQ(event["tags"][0][0], "p");
  EXPECT_EQ(filter["#p"][0], event["tags"][0][1]);
  EXPECT_EQ(
      event["tags"][1],
      Json::array({"expiration", std::to_string(static_cast<std::int64_t>(now) + 7 * 86'400)}));
  const auto body = base64Decode(event["content"].get<std::string>());
  ASSERT_TRUE(body);
  EXPECT_EQ(body->size(), 835u);
  EXPECT_EQ(body->front(), 0x02);
  const auto createdAt = event["created_at"].get<std::int64_t>();
  EXPECT_LE(createdAt, now);
  EXPECT_GE(createdAt, std::floor(now - 172'800));
  EXPECT_EQ(filter["since"].get<std::int64_t>(), static_cast<std::int64_t>(now - 172'860));

  // The read-back: a second socket of its own that asks by id.
  test::SocketRecord& reader = readBackSocket();
  EXPECT_NE(reader.proxy->user(), relay().proxy->user()) << "an isolation group of its own";
  EXPECT_TRUE(reader.proxy->user().startsWith("ruvo-check-"));
  reader.deliver(Type::opened);
  const Json request = Json::parse(reader.sent.at(0));
  EXPECT_EQ(request[2], Json({{"ids", {event["id"]}}}));
  reader.relaySays({"NOTICE", "hello"});
  reader.relaySays({"EVENT", request[1], event});

  const Json deletion = lastPublished();
  EXPECT_EQ(deletion["kind"], 5);
  EXPECT_EQ(deletion["tags"],
            Json::array({Json::array({"e", event["id"]}), Json::array({"k", "1059"})}));
  EXPECT_EQ(deletion["pubkey"], event["pubkey"]);
  EXPECT_EQ(deletion["content"], "");
  ASSERT_FALSE(result->has_value()) << "the probe waits for the deletion's answer";
  acceptDeletion();
  ASSERT_TRUE(result->has_value() && result->value().has_value());
  EXPECT_TRUE(result->value()->isSuccess());
  EXPECT_TRUE(relay().destroyed || relay().closeCode.has_value());
}

TEST_F(RelayProbeTest, ReadBackFailuresMeanNotStored) {
  const std::vector<std::vector<std::string>> answers = {
      {R"(["EOSE","x"])"},
      {R"(["CLOSED","x","no"])"},
      {R"(["NOTICE","a"])", R"(["NOTICE","b"])", R"(["NOTICE","c"])", R"(["NOTICE","d"])",
       R"(["NOTICE","e"])"},
      {std::string(1'048'577, ' ')},  // more than a relay frame may hold
      {"not json"},
  };
  for (const auto& frames : answers) {
    network.sockets.clear();
    *result = std::nullopt;
    start();
    const std::string wireId = open();
    acceptAndDeliver(wireId);
    test::SocketRecord& reader = readBackSocket();
    reader.deliver(Type::opened);
    for (const auto& frame : frames) reader.deliver(Type::text, frame);
    acceptDeletion();
    ASSERT_TRUE(result->has_value() && result->value().has_value()) << frames.front().substr(0, 20);
    EXPECT_EQ(result->value()->failure, RelayCheckError::notStored())
        << frames.front().substr(0, 20);
  }
}

TEST_F(RelayProbeTest, ReadBackThatNeverAnswersEndsAfterItsWait) {
  start();
  acceptAndDeliver(open());
  readBackSocket().deliver(Type::opened);
  advance(20s);
  acceptDeletion();
  ASSERT_TRUE(result->has_value() && result->value().has_value());
  EXPECT_EQ(result->value()->failure, RelayCheckError::notStored());
}

TEST_F(RelayProbeTest, RefusalsAndSilence) {
  struct Case {
    std::optional<Json> ok;  // none: no answer at all
    RelayCheckError expected;
  };
  const Case cases[] = {
      {Json::array({"OK", "", false, "blocked: not today"}),
       RelayCheckError::rejected("blocked: not today")},
      {Json::array({"OK", "", false}), RelayCheckError::rejected("no reason given")},
      {std::nullopt, RelayCheckError::rejected("no answer")},
  };
  for (const auto& c : cases) {
    network.sockets.clear();
    *result = std::nullopt;
    start();
    open();
    if (c.ok) {
      Json frame = *c.ok;
      frame[1] = lastPublished()["id"];
      relay().relaySays(frame);
    } else {
      advance(20s);
    }
    ASSERT_TRUE(result->has_value() && result->value().has_value());
    EXPECT_EQ(result->value()->failure, c.expected);
    EXPECT_EQ(relay().frames("EVENT").size(), 1u) << "no deletion after a refusal";
  }
}

TEST_F(RelayProbeTest, AcceptedButNeverDeliveredIsNotReturnedAndStillDeleted) {
  start();
  open();
  answerOK(true);
  advance(15s);
  EXPECT_EQ(network.sockets.size(), 1u) << "no read-back";
  acceptDeletion();
  ASSERT_TRUE(result->has_value() && result->value().has_value());
  EXPECT_EQ(result->value()->failure, RelayCheckError::notReturned());
}

TEST_F(RelayProbeTest, UnusableAddressOrNoOpenIsUnreachable) {
  for (const char* url : {"ws://relay.example.com", "wss://", "relay.example.com"}) {
    *result = std::nullopt;
    start(url);
    ASSERT_TRUE(result->has_value() && result->value().has_value()) << url;
    EXPECT_EQ(result->value()->failure, RelayCheckError::unreachable());
  }
  EXPECT_TRUE(network.sockets.empty());

  *result = std::nullopt;
  start();
  advance(29s);
  EXPECT_FALSE(result->has_value());
  advance(1500ms);
  ASSERT_TRUE(result->has_value() && result->value().has_value());
  EXPECT_EQ(result->value()->failure, RelayCheckError::unreachable());
}

TEST_F(RelayProbeTest, ACancelledProbeGivesNoOutcome) {
  // Cancelled while waiting for the open, for the relay's OK, and for the delivery: each time the
  // probe ends at once with nothing to record, however healthy the relay.
  for (int stage = 0; stage < 3; ++stage) {
    network.sockets.clear();
    cancel = std::make_shared<platform::CancelHandle>();
    *result = std::nullopt;
    start();
    if (stage >= 1) open();
    if (stage >= 2) answerOK(true);
    cancel->cancel();
    test::pump();
    ASSERT_TRUE(result->has_value()) << stage;
    EXPECT_FALSE(result->value().has_value()) << stage;
  }
}

}  // namespace
}  // namespace ruvo
