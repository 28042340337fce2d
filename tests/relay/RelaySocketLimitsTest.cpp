// The real WebSocket against a loopback server playing a hostile relay: a message over the size
// limit fails the socket and the connection reconnects; junk leaves it working.
#include <gtest/gtest.h>

#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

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
    RelayEnvironment environment;
    environment.clock = &clock;
    environment.random = &random;
    const QUrl local(QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort()));
    environment.makeSocket = [local](const URLSession& session, const QUrl&) {
      // The relay URL stays "wss"; the bytes go to the loopback server.
      return webSocketFactory()(session, local);
    };
    connection =
        RelayConnection::make("wss://relay.example", "g", ProxySetting::direct(), environment);
    connection->onEvent = [this](const NostrEvent& event) { received.push_back(event); };
    connection->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return connection->isConnected(); }, kWaitMs));
  }
  void TearDown() override {
    connection.reset();
    QTest::qWait(50);
    qDeleteAll(peers);
  }

  platform::VirtualClock clock;
  test::SeededRandom random;
  QWebSocketServer server{QStringLiteral("relay"), QWebSocketServer::NonSecureMode};
  std::vector<QWebSocket*> peers;
  std::unique_ptr<RelayConnection> connection;
  std::vector<NostrEvent> received;
};

TEST_F(RelaySocketLimitsTest, AMessageOverTheLimitFailsTheSocketAndTheConnectionReconnects) {
  ASSERT_EQ(peers.size(), 1U);
  peers[0]->sendTextMessage(
      QString(static_cast<qsizetype>(WebSocketTransport::kMaximumMessageSize) + 1, QChar('x')));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !connection->isConnected(); }, kWaitMs));
  EXPECT_TRUE(connection->lastError().has_value());
  clock.advance(2s);
  ASSERT_TRUE(QTest::qWaitFor([&] { return connection->isConnected(); }, kWaitMs));
  EXPECT_EQ(peers.size(), 2U);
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
