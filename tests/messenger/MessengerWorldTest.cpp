// Server health in the test world: two messengers in one process, connected through the world's
// relays. One of the inviter's relays stops answering; the health check records it and, once it
// has failed long enough, replaces it by a backup and tells the contact the new list.
#include <gtest/gtest.h>

#include <QTest>

#include "messenger/Messenger.hpp"
#include "messenger/SettingsTestSupport.hpp"
#include "model/Contact.hpp"
#include "model/TestStorageKey.hpp"
#include "platform/dns/DohServer.hpp"
#include "relay/WorldRoutes.hpp"
#include "world/World.hpp"

namespace ruvo::test {
namespace {

using namespace std::chrono_literals;

constexpr int kConnectWaitMs = 60'000;
constexpr int kCheckWaitMs = 240'000;

// One side of the chat: its own settings file, store container and messenger on the real clock
// and the real network of the world, on the direct route.
struct Side {
  explicit Side(std::vector<std::string> relays, std::vector<std::string> fileServers) {
    settings.setRelays(std::move(relays));
    settings.setFileServers(std::move(fileServers));
    settings.setDelayAutomaticReplies(false);
    settings.setHasChosenPrivacy(true);
    // The world has no public resolver: names resolve through its hosts file.
    settings.setDnsMode(AppSettings::DNSMode::off);
    Messenger::Environment environment;  // the real clock and sockets, no sleep signal
    messenger = std::make_unique<Messenger>(container, settings, nullptr, std::move(environment));
  }
  ~Side() {
    if (messenger) messenger->stop();
  }

  ScratchDefaults scratch;
  AppSettings settings{scratch.defaults};
  std::shared_ptr<ModelContainer> container{makeContainer()};
  std::unique_ptr<Messenger> messenger;
};

// Runs a health check of the messenger to its end (a check the loop started meanwhile counts).
bool runCheck(Messenger& messenger) {
  auto done = std::make_shared<bool>(false);
  QCoro::Task<> running = [](Messenger& m, std::shared_ptr<bool> out) -> QCoro::Task<> {
    QCoro::Task<> check = m.checkServerHealth();
    co_await check;
    *out = true;
  }(messenger, done);
  return QTest::qWaitFor([&] { return *done && !messenger.isCheckingRelays(); }, kCheckWaitMs);
}

// Starts the restartable relay again however the test ends.
struct RestartRelay4 {
  ~RestartRelay4() { World::instance().startServer("relay4"); }
};

class MessengerWorld : public TestStorageKey {};

TEST_F(MessengerWorld, ARelayThatStopsAnsweringIsReplacedByABackupAndTheContactIsTold) {
  RUVO_REQUIRE_WORLD();
  const World& world = World::instance();
  const std::string relay1 = relayURL("relay1");
  const std::string relay2 = relayURL("relay2");
  const std::string relay4 = relayURL("relay4");
  const std::vector<std::string> files = {world.fileServer("files1").url.toStdString(),
                                          world.fileServer("files2").url.toStdString()};

  Side alice({relay1, relay4}, files);
  Side bob({relay1, relay2}, {files[0]});
  // The world's servers stand in for the built-in catalogs: relay4 is one of the defaults and
  // relay2 the backup.
  alice.messenger->healthServices.catalog = [files, relay1, relay2, relay4](
                                                const AppSettings&, ServerCatalog::Kind kind) {
    ServerCatalog catalog;
    if (kind == ServerCatalog::Kind::relays) {
      catalog.defaults = {relay1, relay4};
      catalog.backups = {relay2};
    } else {
      catalog.defaults = files;
    }
    return catalog;
  };
  alice.messenger->start();
  bob.messenger->start();

  const auto invited = alice.messenger->createInvitation("Bob", 3600);
  const auto link = invited->invitationLink();
  ASSERT_TRUE(link);
  const QUuid aliceID = bob.messenger->acceptInvitation(*link, "Alice")->id();
  ASSERT_TRUE(QTest::qWaitFor([&] { return invited->state() == Contact::State::connected; },
                              kConnectWaitMs))
      << "the hello did not arrive";
  ASSERT_EQ(invited->myRelays(), (std::vector<std::string>{relay1, relay4}));

  RestartRelay4 restart;
  world.stopServer("relay4");

  // The first check records the failure; a relay that failed once is not replaced yet.
  ASSERT_TRUE(runCheck(*alice.messenger));
  {
    const auto& records = alice.settings.relayHealth().records;
    ASSERT_TRUE(records.contains(relay4));
    EXPECT_EQ(records.at(relay4).consecutiveFailures, 1);
    EXPECT_EQ(records.at(relay4).lastError, "Couldn't connect");
    ASSERT_TRUE(records.contains(relay1));
    EXPECT_EQ(records.at(relay1).consecutiveFailures, 0);
    EXPECT_EQ(alice.settings.relays(), (std::vector<std::string>{relay1, relay4}));
  }

  // As if it had kept failing for two days: the next failure makes it a removal candidate.
  alice.settings.updateRelayHealth([](RelayHealthBook& book) {
    for (auto& [url, record] : book.records) {
      if (record.consecutiveFailures == 0) continue;
      record.consecutiveFailures = 2;
      record.failingSince = *record.failingSince - 48h;
    }
  });
  ASSERT_TRUE(runCheck(*alice.messenger));
  EXPECT_EQ(alice.settings.relays(), (std::vector<std::string>{relay1, relay2}));
  const RelayHealthBook& book = alice.settings.relayHealth();
  ASSERT_EQ(book.removals.size(), 1u);
  EXPECT_EQ(book.removals[0].url, relay4);
  EXPECT_EQ(book.removals[0].reason, "Replaced by " + relay2);
  EXPECT_EQ(invited->myRelays(), (std::vector<std::string>{relay1, relay2}));
  EXPECT_EQ(invited->previousRelays(), std::vector<std::string>{relay4});

  // Bob hears of the new list through the relays he listens on.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        const auto contact = bob.messenger->contactWithID(aliceID);
        return contact && contact->theirRelays() == std::vector<std::string>{relay1, relay2};
      },
      kConnectWaitMs))
      << "the relay update did not reach the contact";
}

// Encrypted DNS on the direct route: with a custom resolver the messenger reaches a relay by a
// name that only the world's DNS-over-HTTPS server knows, and that server saw the query.
TEST_F(MessengerWorld, TheDirectRouteReachesRelaysByNamesOnlyTheEncryptedResolverKnows) {
  RUVO_REQUIRE_WORLD();
  const World& world = World::instance();
  // It serves relay1.dohonly.example at relay1's address.
  const platform::dns::test::DohServer server;
  ASSERT_TRUE(server.problem.empty()) << server.problem;
  const std::string hidden = "wss://relay1.dohonly.example";

  Side side({hidden}, {world.fileServer("files1").url.toStdString()});
  side.settings.setDnsMode(AppSettings::DNSMode::custom);
  side.settings.setCustomDNSURL(server.url().toStdString());
  side.messenger->start();
  // An open invitation is listened for on the relay.
  side.messenger->createInvitation("", 3600);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        const auto states = side.messenger->relays->connectionStates();
        const auto found = states.find(hidden);
        return found != states.end() && found->second;
      },
      kConnectWaitMs));
  EXPECT_TRUE(server.logged(QStringLiteral("relay1.dohonly.example. A")));
}

}  // namespace
}  // namespace ruvo::test
