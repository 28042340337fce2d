// The relay network in the test world: TLS relays reached through the authenticated SOCKS5
// proxy, with publishing, subscriptions, end of stored events, a relay restart and a relay that
// requires authentication.
#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>

#include "crypto/Hex.hpp"
#include "crypto/Random.hpp"
#include "relay/RelayPool.hpp"
#include "relay/WorldRoutes.hpp"
#include "world/World.hpp"

namespace ruvo {
namespace {

constexpr int kWaitMs = 30'000;

QCoro::Task<> capture(QCoro::Task<int> task, std::shared_ptr<std::optional<int>> out) {
  *out = co_await task;
}

SchnorrKey freshKey() { return SchnorrKey::fromSeed(randomBytes(32)); }

Listener listenerFor(const SchnorrKey& mailbox, std::string id, std::vector<std::string> relays,
                     bool closesAfterStored = false) {
  return Listener{std::move(id), {mailbox},        std::move(relays), dateFromSecondsSince1970(0),
                  worldGroup(),  closesAfterStored};
}

NostrEvent sealedFor(const SchnorrKey& mailbox) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return NostrEvent::sign(freshKey(), now, NostrEvent::kindSealed,
                          {{"p", hexString(mailbox.publicKey())}}, "sealed for the world");
}

// Publishes and waits for the count.
int publish(RelayPool& pool, const NostrEvent& event, std::vector<std::string> relays) {
  auto count = std::make_shared<std::optional<int>>();
  capture(pool.publish(event, std::move(relays), worldGroup()), count);
  EXPECT_TRUE(QTest::qWaitFor([&] { return count->has_value(); }, kWaitMs));
  return count->value_or(-1);
}

bool receivedEvent(const std::vector<NostrEvent>& received, const NostrEvent& event) {
  return std::find(received.begin(), received.end(), event) != received.end();
}

TEST(RelayWorld, PublishesAndReceivesThroughTheAuthenticatedProxyByHostName) {
  RUVO_REQUIRE_WORLD();
  const World& world = World::instance();
  const SchnorrKey mailbox = freshKey();
  const std::string r1 = relayURL("relay1");
  const std::string r2 = relayURL("relay2");

  // An event stored before the subscription, to be found by a scan that closes after EOSE.
  RelayPool pool;
  pool.setProxy(worldProxy());
  pool.sendTargets = {{worldGroup(), {r1, r2}}};
  pool.apply();
  ASSERT_TRUE(QTest::qWaitFor([&] { return pool.connectedCount() == 2; }, kWaitMs));
  const NostrEvent stored = sealedFor(mailbox);
  EXPECT_EQ(publish(pool, stored, {r1, r2}), 2);

  std::vector<NostrEvent> received;
  pool.onEvent = [&](const NostrEvent& event) { received.push_back(event); };
  pool.listeners = {listenerFor(mailbox, "listen-live", {r1, r2}),
                    listenerFor(mailbox, "scan-once", {r1}, true)};
  pool.apply();
  ASSERT_TRUE(QTest::qWaitFor([&] { return receivedEvent(received, stored); }, kWaitMs));
  const RelayConnection& first = *pool.connections().at(RelayPool::connectionKey(worldGroup(), r1));
  ASSERT_TRUE(QTest::qWaitFor([&] { return first.finished().contains("scan-once"); }, kWaitMs))
      << "the scan is closed after the relay's end of stored events";

  const NostrEvent live = sealedFor(mailbox);
  EXPECT_EQ(publish(pool, live, {r1, r2}), 2);
  EXPECT_TRUE(QTest::qWaitFor([&] { return receivedEvent(received, live); }, kWaitMs));

  const auto log = world.socksLog();
  for (const char* target : {"relay1.example:443", "relay2.example:443"}) {
    EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                            [&](const World::SocksConnect& entry) {
                              return entry.user == world.socksUser() && entry.auth == "ok" &&
                                     entry.target == target;
                            }))
        << "no authenticated CONNECT by name to " << target;
  }

  // Another isolation group presents another identity (which this proxy does not admit).
  RelayPool other;
  other.setProxy(worldProxy());
  other.sendTargets = {{"other-group", {r1}}};
  other.apply();
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        const auto entries = world.socksLog();
        return std::any_of(entries.begin(), entries.end(), [](const World::SocksConnect& entry) {
          return entry.user == "ruvo-other-group";
        });
      },
      kWaitMs));
  EXPECT_EQ(other.connectedCount(), 0);
}

TEST(RelayWorld, ApplyOpensExactlyTheAskedConnectionsAndAnEqualProxyOpensNothing) {
  RUVO_REQUIRE_WORLD();
  const World& world = World::instance();
  const auto before = world.socksLog().size();
  RelayPool pool;
  pool.setProxy(worldProxy());
  const SchnorrKey mailbox = freshKey();
  pool.listeners = {listenerFor(mailbox, "listen-a", {relayURL("relay1"), relayURL("relay2")}),
                    listenerFor(mailbox, "listen-b", {relayURL("relay1")})};
  pool.apply();
  ASSERT_TRUE(QTest::qWaitFor([&] { return pool.connectedCount() == 2; }, kWaitMs));
  EXPECT_EQ(world.socksLog().size() - before, 2U);

  pool.setProxy(worldProxy());
  pool.apply();
  QTest::qWait(3000);
  EXPECT_EQ(world.socksLog().size() - before, 2U);
  EXPECT_EQ(pool.connectedCount(), 2);
}

TEST(RelayWorld, ARestartedRelayIsReconnectedAndItsSubscriptionRequestedAgain) {
  RUVO_REQUIRE_WORLD();
  const World& world = World::instance();
  const std::string r2 = relayURL("relay2");
  const SchnorrKey mailbox = freshKey();
  RelayPool pool;
  pool.setProxy(worldProxy());
  std::vector<NostrEvent> received;
  int reconnects = 0;
  pool.onEvent = [&](const NostrEvent& event) { received.push_back(event); };
  pool.onReconnect = [&] { ++reconnects; };
  pool.listeners = {listenerFor(mailbox, "listen-restart", {r2})};
  pool.apply();
  ASSERT_TRUE(QTest::qWaitFor([&] { return pool.connectedCount() == 1; }, kWaitMs));

  world.restartServer("relay2");
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return reconnects >= 2 && pool.connectedCount() == 1; }, kWaitMs));
  const NostrEvent event = sealedFor(mailbox);
  EXPECT_EQ(publish(pool, event, {r2}), 1);
  EXPECT_TRUE(QTest::qWaitFor([&] { return receivedEvent(received, event); }, kWaitMs))
      << "the subscription was requested again on the new socket";
}

TEST(RelayWorld, TheRelayThatRequiresAuthenticationIsAnswered) {
  RUVO_REQUIRE_WORLD();
  const World& world = World::instance();
  ASSERT_TRUE(world.relay("relay3").requiresAuth);
  const std::string r3 = relayURL("relay3");
  const SchnorrKey mailbox = freshKey();
  RelayPool pool;
  pool.setProxy(worldProxy());
  std::vector<NostrEvent> received;
  pool.onEvent = [&](const NostrEvent& event) { received.push_back(event); };
  pool.listeners = {listenerFor(mailbox, "listen-auth", {r3})};
  pool.apply();
  ASSERT_TRUE(QTest::qWaitFor([&] { return pool.connectedCount() == 1; }, kWaitMs));
  const RelayConnection& connection =
      *pool.connections().at(RelayPool::connectionKey(worldGroup(), r3));
  ASSERT_TRUE(QTest::qWaitFor([&] { return connection.authAnswers() > 0; }, kWaitMs))
      << "the relay sent no challenge";

  const NostrEvent event = sealedFor(mailbox);
  for (int attempt = 0; attempt < 3 && !receivedEvent(received, event); ++attempt) {
    publish(pool, event, {r3});
    (void)QTest::qWaitFor([&] { return receivedEvent(received, event); }, 5000);
  }
  EXPECT_TRUE(receivedEvent(received, event));
}

}  // namespace
}  // namespace ruvo
