// The pool keeps exactly the wanted connections, rebuilds them only for a new proxy, keeps each
// relay's back-off across its connections, and counts the relays that accept a publish.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "relay/RelayPool.hpp"
#include "relay/RelayTestSupport.hpp"
#include "selftest/TestRunLog.hpp"

namespace ruvo {
namespace {

using namespace std::chrono_literals;
using test::FakeNetwork;
using test::Json;
using test::pump;

const std::string kA = "wss://a.example";
const std::string kB = "wss://b.example";
const std::string kC = "wss://c.example";

QCoro::Task<> capture(QCoro::Task<int> task, std::shared_ptr<std::optional<int>> out) {
  *out = co_await task;
}

class RelayPoolTest : public ::testing::Test {
 protected:
  void TearDown() override {
    pool.reset();
    pump();
  }
  std::set<std::string> keys() const {
    std::set<std::string> out;
    for (const auto& entry : pool->connections()) out.insert(entry.first);
    return out;
  }
  // The latest socket made for a relay URL.
  test::SocketRecord& socketFor(const std::string& url) {
    for (auto it = network.sockets.rbegin(); it != network.sockets.rend(); ++it) {
      if ((*it)->endpoint == QUrl(QString::fromStdString(url))) return **it;
    }
    throw std::runtime_error("no socket for " + url);
  }

  platform::VirtualClock clock;
  test::SeededRandom random;
  FakeNetwork network;
  std::unique_ptr<RelayPool> pool = std::make_unique<RelayPool>(network.environment(clock, random));
};

TEST_F(RelayPoolTest, ApplyOpensExactlyOneConnectionPerWantedGroupAndRelay) {
  pool->setProxy(ProxySetting::socks("127.0.0.1", 9050, "secret"));
  pool->listeners = {test::listener("l1", {1}, {kA, kB, "ws://plain.example", "https://x"}, "g1"),
                     test::listener("l2", {2}, {kA}, "g2")};
  pool->sendTargets = {{"g1", {kA, kC}}};
  pool->apply();
  pump();
  EXPECT_EQ(keys(), (std::set<std::string>{"g1|" + kA, "g1|" + kB, "g1|" + kC, "g2|" + kA}));
  ASSERT_EQ(network.sockets.size(), 4U);
  std::set<QString> users;
  for (const auto& socket : network.sockets) users.insert(socket->proxy->user());
  EXPECT_EQ(users, (std::set<QString>{"ruvo-g1", "ruvo-g2"}));

  pool->apply();
  pump();
  EXPECT_EQ(network.sockets.size(), 4U) << "an unchanged apply opens nothing";

  // A listener leaves while its relay stays a send target: the connection stays and closes it.
  test::SocketRecord& g1a = *network.sockets[0];  // connections are made in key order
  ASSERT_EQ(g1a.proxy->user(), "ruvo-g1");
  ASSERT_EQ(g1a.endpoint, QUrl(QString::fromStdString(kA)));
  FakeNetwork::accept(g1a);
  const std::string wire = g1a.frames("REQ").at(0)[1];
  pool->listeners = {test::listener("l2", {2}, {kA}, "g2")};
  pool->apply();
  pump();
  EXPECT_EQ(keys(), (std::set<std::string>{"g1|" + kA, "g1|" + kC, "g2|" + kA}));
  EXPECT_EQ(network.sockets.size(), 4U);
  EXPECT_EQ(g1a.frames("CLOSE"), (std::vector<Json>{Json::array({"CLOSE", wire})}));
  EXPECT_FALSE(g1a.closeCode.has_value());
  EXPECT_EQ(network.sockets[1]->closeCode, RelayConnection::kGoingAway) << "g1|B is unwanted";
}

TEST_F(RelayPoolTest, OfflineStopsEveryConnectionAndOpensNoSocket) {
  pool->listeners = {test::listener("l1", {1}, {kA, kB}, "g1")};
  pool->apply();
  pump();
  FakeNetwork::accept(socketFor(kA));
  ASSERT_EQ(network.sockets.size(), 2U);

  pool->setProxy(ProxySetting::offline());
  pump();
  EXPECT_TRUE(pool->connections().empty());
  EXPECT_EQ(socketFor(kA).closeCode, RelayConnection::kGoingAway);
  pool->apply();
  clock.advance(10min);
  pump();
  EXPECT_TRUE(pool->connections().empty());
  EXPECT_EQ(network.sockets.size(), 2U);
  EXPECT_EQ(network.offlineRefusals, 0) << "not even an attempt is made";
}

TEST_F(RelayPoolTest, SetProxyRebuildsOnlyForADifferentValue) {
  const auto socks = ProxySetting::socks("127.0.0.1", 9050);
  pool->setProxy(socks);
  pool->listeners = {test::listener("l1", {1}, {kA}, "g1")};
  pool->sendTargets = {{"g1", {kB}}};
  pool->apply();
  pump();
  ASSERT_EQ(network.sockets.size(), 2U);

  pool->setProxy(socks);
  pump();
  EXPECT_EQ(network.sockets.size(), 2U);
  EXPECT_FALSE(network.sockets[0]->closeCode.has_value());

  pool->setProxy(ProxySetting::socks("127.0.0.1", 9051));
  pump();
  ASSERT_EQ(network.sockets.size(), 4U);
  // Without a configured password every session draws its own 16-hex-digit password.
  std::set<QString> passwords;
  for (const auto& socket : network.sockets) passwords.insert(socket->proxy->password());
  EXPECT_EQ(passwords.size(), 4U);
  EXPECT_EQ(network.sockets[3]->proxy->port(), 9051);
}

TEST_F(RelayPoolTest, AProxyChangeIsToldOnceTheConnectionsAreRebuilt) {
  pool->listeners = {test::listener("l1", {1}, {kA}, "g1")};
  pool->apply();
  pump();
  // What an observer sees when told: the new proxy and the connections made through it.
  std::vector<std::pair<bool, std::size_t>> told;  // (offline, connections)
  QObject::connect(pool.get(), &RelayPool::proxyChanged, [&] {
    told.emplace_back(pool->proxy().isOffline(), pool->connections().size());
  });

  pool->setProxy(ProxySetting::direct());
  EXPECT_TRUE(told.empty()) << "the same proxy is no change";
  pool->setProxy(ProxySetting::offline());
  pool->setProxy(ProxySetting::socks("127.0.0.1", 9050));
  pool->setProxy(ProxySetting::socks("127.0.0.1", 9050));
  EXPECT_EQ(told, (std::vector<std::pair<bool, std::size_t>>{{true, 0}, {false, 1}}));
}

TEST_F(RelayPoolTest, BlockedRelaysGetNoConnectionOnlyWhileDirect) {
  pool->blockedWhenDirect = {kB};
  pool->sendTargets = {{"g", {kA, kB}}};
  pool->apply();
  EXPECT_EQ(keys(), (std::set<std::string>{"g|" + kA}));
  pool->setProxy(ProxySetting::socks("127.0.0.1", 9050, "p"));
  EXPECT_EQ(keys(), (std::set<std::string>{"g|" + kA, "g|" + kB}));
}

TEST_F(RelayPoolTest, PublishCountsTheRelaysThatAccept) {
  pool->sendTargets = {{"g", {kA, kB}}, {"other", {kC}}};
  pool->apply();
  pump();
  for (const auto& url : {kA, kB, kC}) FakeNetwork::accept(socketFor(url));
  const NostrEvent event = NostrEvent::sign(test::keyNumber(5), 1, 1059, {}, "x");

  // kC has no connection in group "g"; kB refuses; kA accepts.
  auto count = std::make_shared<std::optional<int>>();
  capture(pool->publish(event, {kA, kB, kC}, "g"), count);
  pump();
  EXPECT_TRUE(socketFor(kC).frames("EVENT").empty());
  socketFor(kB).relaySays(Json::array({"OK", event.id, false, "blocked"}));
  EXPECT_FALSE(count->has_value());
  socketFor(kA).relaySays(Json::array({"OK", event.id, true, ""}));
  ASSERT_TRUE(count->has_value());
  EXPECT_EQ(**count, 1);

  // The same URL twice: the first attempt is answered false, the relay counts once at most.
  auto twice = std::make_shared<std::optional<int>>();
  capture(pool->publish(event, {kA, kA}, "g"), twice);
  pump();
  socketFor(kA).relaySays(Json::array({"OK", event.id, true, ""}));
  ASSERT_TRUE(twice->has_value());
  EXPECT_EQ(**twice, 1);

  // Nobody answers: 0 after the 20 s wait.
  auto silent = std::make_shared<std::optional<int>>();
  capture(pool->publish(event, {kA, kB}, "g"), silent);
  clock.advance(20s);
  pump();
  ASSERT_TRUE(silent->has_value());
  EXPECT_EQ(**silent, 0);
}

TEST_F(RelayPoolTest, APublishWaitingWhenThePoolGoesEndsWithNoneAccepted) {
  // A fire-and-forget publish must end when its pool goes, or its coroutine frames are kept.
  pool->sendTargets = {{"g", {kA, kB}}};
  pool->apply();
  pump();
  for (const auto& url : {kA, kB}) FakeNetwork::accept(socketFor(url));
  const NostrEvent event = NostrEvent::sign(test::keyNumber(5), 1, 1059, {}, "x");
  auto count = std::make_shared<std::optional<int>>();
  capture(pool->publish(event, {kA, kB}, "g"), count);
  pump();
  ASSERT_EQ(socketFor(kB).frames("EVENT").size(), 1U);

  pool.reset();
  pump();
  ASSERT_TRUE(count->has_value());
  EXPECT_EQ(**count, 0);
}

TEST_F(RelayPoolTest, ConnectionStatesCountARelayOnceAcrossGroups) {
  pool->listeners = {test::listener("l1", {1}, {kA}, "g1"), test::listener("l2", {2}, {kA}, "g2"),
                     test::listener("l3", {3}, {kB}, "g1")};
  pool->apply();
  pump();
  EXPECT_EQ(pool->connectionStates(), (std::map<std::string, bool>{{kA, false}, {kB, false}}));
  FakeNetwork::accept(socketFor(kA));  // one of the two groups only
  EXPECT_EQ(pool->connectionStates(), (std::map<std::string, bool>{{kA, true}, {kB, false}}));
  EXPECT_EQ(pool->connectedCount(), 1);
}

TEST_F(RelayPoolTest, StopAllThenApplyMakesNewSocketsAndNewWireIds) {
  pool->listeners = {test::listener("l1", {1}, {kA}, "g1")};
  pool->apply();
  pump();
  FakeNetwork::accept(socketFor(kA));
  const Json firstRequest = socketFor(kA).frames("REQ").at(0);
  pool->stopAll();
  EXPECT_TRUE(pool->connections().empty());
  pool->apply();
  pump();
  ASSERT_EQ(network.sockets.size(), 2U);
  FakeNetwork::accept(socketFor(kA));
  EXPECT_NE(socketFor(kA).frames("REQ").at(0)[1], firstRequest[1]);
}

TEST_F(RelayPoolTest, ARelaysBackOffOutlivesItsConnectionsUntilTheRouteChanges) {
  // Fails every open socket of kA; returns how many there were.
  std::size_t failed = 0;
  const auto failOpenSockets = [&] {
    std::size_t count = 0;
    for (; failed < network.sockets.size(); ++failed, ++count) {
      network.sockets[failed]->deliver(RelaySocket::Event::Type::failed, "refused");
    }
    return count;
  };
  // Advances the clock until a socket is made; returns the seconds that took.
  const auto secondsToTheNextSocket = [&] {
    const std::size_t made = network.sockets.size();
    long seconds = 0;
    for (; seconds < 200 && network.sockets.size() == made; ++seconds) {
      clock.advance(1s);
      pump();
    }
    return seconds;
  };

  pool->listeners = {test::listener("l1", {1}, {kA}, "g1")};
  pool->apply();
  pump();
  ASSERT_EQ(failOpenSockets(), 1U);
  EXPECT_EQ(secondsToTheNextSocket(), 2);
  ASSERT_EQ(failOpenSockets(), 1U);
  EXPECT_EQ(secondsToTheNextSocket(), 4);
  ASSERT_EQ(failOpenSockets(), 1U);  // the relay's next wait is 8 s

  // A refresh that drops the connection and makes it again, with a second isolation group: both
  // wait for the relay's retry, and failing together they double its wait once.
  pool->listeners = {};
  pool->apply();
  clock.advance(3s);
  pool->listeners = {test::listener("l1", {1}, {kA}, "g1"), test::listener("l2", {2}, {kA}, "g2")};
  pool->apply();
  pump();
  EXPECT_EQ(network.sockets.size(), failed) << "no socket before the relay's retry";
  EXPECT_EQ(secondsToTheNextSocket(), 5);
  EXPECT_EQ(failOpenSockets(), 2U);
  EXPECT_EQ(secondsToTheNextSocket(), 16);
  EXPECT_EQ(failOpenSockets(), 2U);

  // A new route is a new chance: the connections are made anew at once, and so after a stop.
  pool->setProxy(ProxySetting::socks("127.0.0.1", 9050));
  pump();
  EXPECT_EQ(failOpenSockets(), 2U);
  pool->stopAll();
  pool->apply();
  pump();
  EXPECT_EQ(failOpenSockets(), 2U);
  EXPECT_EQ(secondsToTheNextSocket(), 2);
}

TEST(TestRunLog, HoldsPoolsWeaklyAndOnlyWhenEnabled) {
  TestRunLog disabled(false);
  RelayPool pool;
  disabled.registerPool(pool);
  EXPECT_TRUE(disabled.pools().empty());

  TestRunLog log(true);
  auto gone = std::make_unique<RelayPool>();
  log.registerPool(*gone);
  log.registerPool(pool);
  gone.reset();
  EXPECT_EQ(log.pools().size(), 2U);
  EXPECT_TRUE(log.pools()[0].isNull());
  log.registerPool(pool);
  ASSERT_EQ(log.pools().size(), 2U) << "the destroyed pool's entry is dropped";
  EXPECT_EQ(log.pools()[0].data(), &pool);
}

TEST_F(RelayPoolTest, TheActivityLogCountsARelayOnceWhateverItsGroups) {
  TestRunLog log(true);
  log.registerPool(*pool, [this] { return pool->relayCounts(); });
  QSignalSpy changes(&log, &TestRunLog::poolConnectionsChanged);
  QObject::connect(pool.get(), &RelayPool::connectionStatesChanged, &log,
                   &TestRunLog::poolConnectionsChanged);
  pool->setProxy(ProxySetting::direct());
  pool->listeners = {test::listener("l1", {1}, {kA}, "g1"), test::listener("l2", {2}, {kA}, "g2"),
                     test::listener("l3", {3}, {kA}, "g3")};
  pool->apply();
  pump();
  ASSERT_EQ(network.sockets.size(), 3U);
  EXPECT_EQ(log.relayCounts(), std::make_pair(0, 1));
  FakeNetwork::accept(*network.sockets[1]);
  EXPECT_EQ(log.relayCounts(), std::make_pair(1, 1));
  EXPECT_GT(changes.count(), 0) << "the window redraws on the pool's changes";

  pool.reset();
  EXPECT_EQ(log.relayCounts(), std::make_pair(0, 0)) << "a destroyed pool counts no more";
}

}  // namespace
}  // namespace ruvo
