// The real WebSocket against a loopback server playing a hostile relay: a relay that drops every
// open within seconds (at once, after forged events, or after a message over the size limit) is
// retried ever more slowly; junk leaves the connection working.
#include <gtest/gtest.h>

#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>
#include <functional>

#include "relay/RelayConnection.hpp"
#include "relay/RelayTestSupport.hpp"
#include "relay/WebSocketTransport.hpp"

namespace ruvo {
namespace {

using namespace std::chrono_literals;
using test::Json;

constexpr int kWaitMs = 10'000;

class RelaySocketLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&server, &QWebSocketServer::newConnection, [this] {
      while (QWebSocket* peer = server.nextPendingConnection()) peers.push_back(peer);
    });
    connect();
  }
  void TearDown() override {
    connection.reset();
    QTest::qWait(50);
    qDeleteAll(peers);
  }
  // Makes and starts a new connection to the loopback server and waits for its open.
  void connect() {
    connection.reset();
    attempts.clear();
    RelayEnvironment environment;
    environment.clock = &clock;
    environment.random = &random;
    const QUrl local(QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort()));
    environment.makeSocket = [this, local](const URLSession& session, const QUrl&) {
      attempts.push_back(clock.continuousNow());
      // The relay URL stays "wss"; the bytes go to the loopback server.
      return webSocketFactory()(session, local);
    };
    connection =
        RelayConnection::make("wss://relay.example", "g", ProxySetting::direct(), environment);
    connection->onEvent = [this](const NostrEvent& event) { received.push_back(event); };
    connection->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return connection->isConnected(); }, kWaitMs));
  }
  // Moves the virtual clock a second at a time until the connection makes its next attempt.
  void advanceToTheNextAttempt() {
    const std::size_t made = attempts.size();
    for (int second = 0; second < 200 && attempts.size() == made; ++second) {
      clock.advance(1s);
      test::pump();
    }
    ASSERT_GT(attempts.size(), made) << "no new attempt within 200 s";
  }
  // Takes what the relay does to an open, and how many opens, the current one first; lets it do
  // that to each open once the connection counts it (the open ping answered).
  void dropEachOpen(const std::function<void(QWebSocket&)>& drop, std::size_t opens) {
    const std::size_t current = peers.size();
    for (std::size_t opened = 0; opened < opens; ++opened) {
      ASSERT_TRUE(QTest::qWaitFor(
          [&] { return connection->isConnected() && peers.size() == current + opened; }, kWaitMs));
      drop(*peers.back());
      ASSERT_TRUE(QTest::qWaitFor([&] { return !connection->isConnected(); }, kWaitMs));
      EXPECT_TRUE(connection->lastError().has_value());
      advanceToTheNextAttempt();
    }
  }
  // Takes nothing; returns the seconds between consecutive attempts.
  std::vector<long> gaps() const {
    std::vector<long> seconds;
    for (std::size_t i = 1; i < attempts.size(); ++i) {
      seconds.push_back(
          std::chrono::duration_cast<std::chrono::seconds>(attempts[i] - attempts[i - 1]).count());
    }
    return seconds;
  }

  platform::VirtualClock clock;
  test::SeededRandom random;
  QWebSocketServer server{QStringLiteral("relay"), QWebSocketServer::NonSecureMode};
  std::vector<QWebSocket*> peers;
  std::unique_ptr<RelayConnection> connection;
  std::vector<NostrEvent> received;
  std::vector<platform::Clock::Duration> attempts;  // when each socket was made
};

TEST_F(RelaySocketLimitsTest, ARelayThatDropsEveryOpenWithinSecondsIsRetriedEverMoreSlowly) {
  // Each open lasts no virtual time at all: the relay accepts, answers the open ping and drops.
  const QString tooLong(static_cast<qsizetype>(WebSocketTransport::kMaximumMessageSize) + 1,
                        QChar('x'));
  Json forged =
      NostrEvent::sign(test::keyNumber(3), 1'700'000'000, NostrEvent::kindSealed, {}, "hello")
          .toJson();
  forged["content"] = "changed";
  const std::vector<std::pair<const char*, std::function<void(QWebSocket&)>>> drops = {
      {"closes", [](QWebSocket& peer) { peer.close(QWebSocketProtocol::CloseCodeNormal); }},
      {"sends a forged event and closes",
       [&](QWebSocket& peer) {
         peer.sendTextMessage(QString::fromStdString(Json::array({"EVENT", "s", forged}).dump()));
         peer.close(QWebSocketProtocol::CloseCodeNormal);
       }},
      {"sends too much", [&](QWebSocket& peer) { peer.sendTextMessage(tooLong); }},
  };
  for (std::size_t row = 0; row < drops.size(); ++row) {
    SCOPED_TRACE(drops[row].first);
    if (row > 0) connect();
    dropEachOpen(drops[row].second, 8);
    EXPECT_EQ(gaps(), (std::vector<long>{2, 4, 8, 16, 32, 64, 120, 120}));
  }
}

TEST_F(RelaySocketLimitsTest, JunkAndUnknownFramesLeaveTheConnectionWorking) {
  for (const char* text : {"garbage", "[\"NOTICE\",\"hi\"]", "[\"UNKNOWN\"]", "[\"EVENT\",1,2]"}) {
    peers[0]->sendTextMessage(QString::fromUtf8(text));
  }
  peers[0]->sendBinaryMessage(QByteArray(1000, '\0'));
  const NostrEvent event =
      NostrEvent::sign(test::keyNumber(3), 1'700'000'000, NostrEvent::kindSealed, {}, "hello");
  peers[0]->sendTextMessage(
      QString::fromStdString(Json::array({"EVENT", "s", event.toJson()}).dump()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !received.empty(); }, kWaitMs));
  EXPECT_EQ(received[0], event);
  EXPECT_TRUE(connection->isConnected());
  EXPECT_EQ(peers.size(), 1U);
}

}  // namespace
}  // namespace ruvo
