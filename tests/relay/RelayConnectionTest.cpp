// The connection's life on a virtual clock with an in-process relay: opening, back-off,
// keepalive, reconnects and stopping.
#include <gtest/gtest.h>

#include "relay/RelayConnection.hpp"
#include "relay/RelayTestSupport.hpp"

namespace ruvo {
namespace {

using namespace std::chrono_literals;
using test::FakeNetwork;
using test::pump;
using Type = RelaySocket::Event::Type;

class RelayConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connection = RelayConnection::make("wss://relay.example", "g", ProxySetting::direct(),
                                       network.environment(clock, random));
    ASSERT_TRUE(connection);
  }
  void TearDown() override {
    connection.reset();
    pump();
  }
  test::SocketRecord& socket() { return *network.sockets.back(); }
  void open() {
    connection->start();
    pump();
    FakeNetwork::accept(socket());
    ASSERT_TRUE(connection->isConnected());
  }

  platform::VirtualClock clock;
  test::SeededRandom random;
  FakeNetwork network;
  std::unique_ptr<RelayConnection> connection;
};

TEST(RelayConnectionMake, AcceptsOnlyWssURLsWithAHost) {
  for (const char* url : {"ws://relay.example", "https://relay.example", "wss://", "relay.example",
                          "wss://relay example", ""}) {
    EXPECT_EQ(RelayConnection::make(url, "g", ProxySetting::direct()), nullptr) << url;
  }
  EXPECT_NE(RelayConnection::make("wss://relay.example/path?x=1", "g", ProxySetting::direct()),
            nullptr);
}

TEST_F(RelayConnectionTest, RefusingRelayIsRetriedAfterADoublingBackOffCappedAt120Seconds) {
  connection->start();
  pump();
  // Fail each attempt as soon as it is made, for 9 attempts.
  while (network.sockets.size() < 9) {
    const std::size_t made = network.sockets.size();
    socket().deliver(Type::failed, "Connection refused");
    EXPECT_FALSE(connection->isConnected());
    EXPECT_EQ(connection->lastError(), "Connection refused");
    for (int second = 0; second < 200 && network.sockets.size() == made; ++second) {
      clock.advance(1s);
      pump();
    }
    ASSERT_GT(network.sockets.size(), made) << "no new attempt within 200 s";
  }
  std::vector<long> gaps;
  for (std::size_t i = 1; i < network.sockets.size(); ++i) {
    gaps.push_back(std::chrono::duration_cast<std::chrono::seconds>(network.sockets[i]->madeAt -
                                                                    network.sockets[i - 1]->madeAt)
                       .count());
  }
  EXPECT_EQ(gaps, (std::vector<long>{2, 4, 8, 16, 32, 64, 120, 120}));
  for (std::size_t i = 0; i + 1 < network.sockets.size(); ++i) {
    EXPECT_TRUE(network.sockets[i]->destroyed) << "a failed socket is cancelled";
  }
}

TEST_F(RelayConnectionTest, ReconnectsTwoSecondsAfterADropAndReplaysRequestsBeforeOnConnect) {
  connection->setSubscriptions({test::listener("a", {1}, {"wss://relay.example"}, "g"),
                                test::listener("b", {2}, {"wss://relay.example"}, "g")});
  std::vector<std::size_t> requestsAtConnect;
  connection->onConnect = [&] { requestsAtConnect.push_back(socket().frames("REQ").size()); };
  open();
  const auto firstRequests = socket().frames("REQ");
  ASSERT_EQ(firstRequests.size(), 2U);

  socket().deliver(Type::failed, "The remote host closed the connection");
  EXPECT_FALSE(connection->isConnected());
  clock.advance(1999ms);
  pump();
  EXPECT_EQ(network.sockets.size(), 1U);
  clock.advance(1ms);
  pump();
  ASSERT_EQ(network.sockets.size(), 2U);
  FakeNetwork::accept(socket());
  EXPECT_TRUE(connection->isConnected());
  EXPECT_FALSE(connection->lastError().has_value());
  EXPECT_EQ(socket().frames("REQ"), firstRequests) << "same wire ids, same filters";
  EXPECT_EQ(requestsAtConnect, (std::vector<std::size_t>{2, 2}));
}

TEST_F(RelayConnectionTest, OnlyAnOpenThatStayedUpAMinuteStartsTheBackOffAgain) {
  // How long each open lasts before the relay drops it, and the wait before the next attempt.
  struct Step {
    std::chrono::seconds up;
    std::chrono::seconds wait;
  };
  const std::vector<Step> steps = {{0s, 2s}, {5s, 4s},    {59s, 8s}, {60s, 2s},
                                   {0s, 4s}, {10min, 2s}, {1s, 4s}};
  open();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.up.count());
    // The relay answers every keepalive ping while the open lasts.
    int answered = socket().pings;
    for (auto left = step.up; left > 0s; left -= 1s) {
      clock.advance(1s);
      pump();
      for (; answered < socket().pings; ++answered) socket().deliver(Type::pong);
    }
    ASSERT_TRUE(connection->isConnected());
    const std::size_t made = network.sockets.size();
    socket().deliver(Type::failed, "The remote host closed the connection");
    clock.advance(step.wait - 1ms);
    pump();
    EXPECT_EQ(network.sockets.size(), made) << "too early";
    clock.advance(1ms);
    pump();
    ASSERT_EQ(network.sockets.size(), made + 1);
    FakeNetwork::accept(socket());
  }
}

TEST_F(RelayConnectionTest, KeepAlivePingsEvery30SecondsAndClosesWith1001WithoutAPong) {
  open();
  ASSERT_EQ(socket().pings, 1);  // the open ping
  clock.advance(10s);
  pump();
  EXPECT_EQ(socket().pings, 2);
  socket().deliver(Type::pong);  // an early pong does not shorten the 20 s wait
  clock.advance(20s);
  pump();
  EXPECT_EQ(socket().pings, 2);
  clock.advance(10s);
  pump();
  EXPECT_EQ(socket().pings, 3);

  // No pong this time: closed with 1001 exactly 20 s later, then reopened after 2 s.
  clock.advance(19s);
  pump();
  EXPECT_TRUE(connection->isConnected());
  EXPECT_FALSE(socket().closeCode.has_value());
  clock.advance(1s);
  pump();
  EXPECT_EQ(socket().closeCode, RelayConnection::kGoingAway);
  EXPECT_FALSE(connection->isConnected());
  clock.advance(2s);
  pump();
  EXPECT_EQ(network.sockets.size(), 2U);
}

TEST_F(RelayConnectionTest, OpenWithoutAnsweredPingFailsAfterTheOpenTimeout) {
  connection->start();
  pump();
  socket().deliver(Type::opened);
  EXPECT_EQ(socket().pings, 1);
  clock.advance(connection->openTimeout - 1s);
  pump();
  EXPECT_FALSE(connection->isConnected());
  EXPECT_FALSE(connection->lastError().has_value());
  clock.advance(1s);
  pump();
  EXPECT_TRUE(connection->lastError().has_value());
  EXPECT_TRUE(network.sockets.front()->destroyed);
  clock.advance(2s);
  pump();
  EXPECT_EQ(network.sockets.size(), 2U);
}

TEST_F(RelayConnectionTest, StopDuringBackOffEndsTheLoop) {
  connection->start();
  pump();
  socket().deliver(Type::failed, "Connection refused");
  connection->stop();
  pump();
  clock.advance(10min);
  pump();
  EXPECT_EQ(network.sockets.size(), 1U);
  EXPECT_EQ(clock.pendingSleeps(), 0U);
}

TEST_F(RelayConnectionTest, StopWhileOpenClosesWith1001AndMakesNoNewSocket) {
  open();
  connection->stop();
  pump();
  EXPECT_EQ(socket().closeCode, RelayConnection::kGoingAway);
  EXPECT_FALSE(connection->isConnected());
  EXPECT_TRUE(connection->session().isInvalidated());
  clock.advance(10min);
  pump();
  EXPECT_EQ(network.sockets.size(), 1U);
}

TEST(RelayConnectionOffline, OpensNoSocketAndRecordsTheFailure) {
  platform::VirtualClock clock;
  test::SeededRandom random;
  RelayEnvironment environment;  // the real socket factory
  environment.clock = &clock;
  environment.random = &random;
  auto connection =
      RelayConnection::make("wss://relay.example", "g", ProxySetting::offline(), environment);
  ASSERT_TRUE(connection);
  EXPECT_EQ(connection->session().route(), URLSession::Route::offline);
  EXPECT_FALSE(connection->session().proxy().has_value());
  connection->start();
  pump();
  EXPECT_FALSE(connection->isConnected());
  EXPECT_TRUE(connection->lastError().has_value());
  connection.reset();
  pump();
}

}  // namespace
}  // namespace ruvo
