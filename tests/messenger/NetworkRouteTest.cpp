// The route the pool takes for each proxy mode, with the Tor service over fake C functions: the
// pool stays offline while Tor starts and follows it once it is ready.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>
#include <filesystem>

#include "messenger/MessengerTestSupport.hpp"
#include "model/Contact.hpp"
#include "model/OutboxItem.hpp"
#include "model/TestStorageKey.hpp"
#include "relay/ServerCatalog.hpp"
#include "relay/ServerListSigner.hpp"

namespace ruvo::test {
namespace {

using namespace std::chrono_literals;

class NetworkRouteTest : public TestStorageKey {
 protected:
  void SetUp() override {
    TestStorageKey::SetUp();
    ASSERT_TRUE(folder_.isValid());
    rig_.settings.setDnsMode(AppSettings::DNSMode::off);
  }
  void TearDown() override {
    // The messenger's connections end from the event loop once it is gone, before the clock goes.
    messenger_.reset();
    pump();
    TestStorageKey::TearDown();
  }

  Messenger* make() {
    Messenger::Environment env = rig_.environment();
    tor_.install(env, folder_.path().toStdString());
    messenger_.reset();
    pump();
    messenger_ = rig_.make(nullptr, std::move(env));
    return messenger_.get();
  }

  MessengerRig rig_;
  QTemporaryDir folder_;
  FakeTor tor_;
  std::unique_ptr<Messenger> messenger_;
};

TEST_F(NetworkRouteTest, DirectRouteUsesNoProxy) {
  Messenger* messenger = make();
  messenger->relays->setProxy(ProxySetting::offline());
  messenger->applyNetworkSettings();
  EXPECT_EQ(messenger->relays->proxy(), ProxySetting::direct());
  EXPECT_EQ(tor_.starts, 0);
}

TEST_F(NetworkRouteTest, BuiltInTorIsOfflineUntilReadyThenSocksWithThePassword) {
  rig_.settings.setProxyMode(AppSettings::ProxyMode::builtInTor);
  rig_.settings.setTorBridges(TorBridges::Mode::none);
  Messenger* messenger = make();
  EXPECT_EQ(messenger->relays->proxy(), ProxySetting::offline());

  messenger->start();
  EXPECT_EQ(tor_.starts, 1);
  EXPECT_EQ(messenger->relays->proxy(), ProxySetting::offline());

  tor_.progress = 100;
  rig_.clock.advance(1s);
  pump();
  EXPECT_EQ(messenger->relays->proxy(),
            ProxySetting::socks("127.0.0.1", 9150, messenger->tor->proxyPassword()));

  // Applying again with nothing changed starts no second Tor and keeps the route.
  messenger->applyNetworkSettings();
  EXPECT_EQ(tor_.starts, 1);
  EXPECT_EQ(messenger->relays->proxy(),
            ProxySetting::socks("127.0.0.1", 9150, messenger->tor->proxyPassword()));
  messenger->stop();
}

TEST_F(NetworkRouteTest, CustomSocksClampsItsPort) {
  struct Case {
    std::int64_t stored;
    std::uint16_t used;
  };
  for (const Case& c : {Case{1080, 1080}, Case{70000, 65535}, Case{-5, 0}}) {
    SCOPED_TRACE(c.stored);
    rig_.settings.setProxyMode(AppSettings::ProxyMode::customSOCKS);
    rig_.settings.setSocksHost("proxy.example");
    rig_.settings.setSocksPort(c.stored);
    Messenger* messenger = make();
    messenger->applyNetworkSettings();
    EXPECT_EQ(messenger->relays->proxy(),
              ProxySetting::socks("proxy.example", c.used, std::nullopt));
    EXPECT_EQ(tor_.starts, 0);
  }
}

// Encrypted DNS on the direct route: connections go through the loopback resolving shim, a change
// of resolver drops the connections made the old way, and turning it off goes back to the system.
TEST_F(NetworkRouteTest, TheDirectRouteResolvesThroughTheShimAndReconnectsOnAChange) {
  rig_.settings.setDnsMode(AppSettings::DNSMode::quad9);
  Messenger* messenger = make();
  // A waiting outbox item keeps one connection open for sending.
  messenger->context.insert(OutboxItem::create(NostrEvent::sign(keyNumber(9), 1, 1059, {}, "x"),
                                               {"wss://relay.example"}, std::nullopt, "shared"));
  messenger->context.save();

  messenger->start();
  const auto* direct = std::get_if<ProxySetting::Direct>(&messenger->relays->proxy().value);
  ASSERT_NE(direct, nullptr);
  ASSERT_TRUE(direct->resolver.has_value());
  EXPECT_EQ(direct->resolver->host, "127.0.0.1");
  ASSERT_EQ(rig_.network.sockets.size(), 1u);
  const std::optional<QNetworkProxy>& used = rig_.network.sockets.back()->proxy;
  ASSERT_TRUE(used.has_value());
  EXPECT_EQ(used->type(), QNetworkProxy::Socks5Proxy);
  EXPECT_EQ(used->hostName(), "127.0.0.1");
  EXPECT_EQ(used->port(), direct->resolver->port);

  // Nothing changed: the connection stays.
  messenger->applyNetworkSettings();
  EXPECT_EQ(rig_.network.sockets.size(), 1u);

  // Another resolver: the connection is made again, through the same shim.
  rig_.settings.setDnsMode(AppSettings::DNSMode::cloudflare);
  messenger->applyNetworkSettings();
  ASSERT_EQ(rig_.network.sockets.size(), 2u);
  EXPECT_EQ(messenger->appliedDNS.value_or("").rfind("doh ", 0), 0u);

  // Off: the system resolver, no proxy at all.
  rig_.settings.setDnsMode(AppSettings::DNSMode::off);
  messenger->applyNetworkSettings();
  EXPECT_EQ(messenger->appliedDNS, "system");
  EXPECT_EQ(messenger->relays->proxy(), ProxySetting::direct());
  ASSERT_EQ(rig_.network.sockets.size(), 3u);
  EXPECT_FALSE(rig_.network.sockets.back()->proxy.has_value() &&
               rig_.network.sockets.back()->proxy->type() == QNetworkProxy::Socks5Proxy);
}

// On the direct route a relay or file server that only the signed list knows is replaced in place
// by a free built-in backup, its removal recorded, and the new relay list goes through the relay
// change that tells the contacts.
TEST_F(NetworkRouteTest, TheDirectRouteReplacesServersOfTheSignedList) {
  const ListSigner signer;
  const std::string listedRelay = "wss://listed.example.org";
  const std::string listedFiles = "https://listed-files.example.org";
  ServerListState state;
  ASSERT_TRUE(state.accept(listEvent(signer, {{"version", 1},
                                              {"relays", {entry(listedRelay)}},
                                              {"fileServers", {entry(listedFiles)}}}),
                           keysFor(signer), rig_.clock.now()));
  rig_.settings.setServerList(state);
  std::vector<std::string> relays = ServerCatalog::relays().defaults;
  relays.insert(relays.begin() + 1, listedRelay);
  rig_.settings.setRelays(relays);
  std::vector<std::string> files = ServerCatalog::fileServers().defaults;
  files.push_back(listedFiles);
  rig_.settings.setFileServers(files);

  Messenger* messenger = make();
  messenger->applyNetworkSettings();

  EXPECT_TRUE(messenger->relays->blockedWhenDirect.contains(listedRelay));
  const std::vector<std::string>& now = rig_.settings.relays();
  ASSERT_EQ(now.size(), relays.size());
  EXPECT_TRUE(ServerCatalog::relays().holds(now[1]) && now[1] != listedRelay) << now[1];
  EXPECT_EQ(std::vector<std::string>(now.begin() + 2, now.end()),
            std::vector<std::string>(relays.begin() + 2, relays.end()));
  ASSERT_EQ(rig_.settings.relayHealth().removals.size(), 1u);
  EXPECT_EQ(rig_.settings.relayHealth().removals[0].url, listedRelay);
  EXPECT_EQ(rig_.settings.relayHealth().removals[0].reason,
            "From Ruvo's signed list, which is only used with Tor or a proxy");
  EXPECT_EQ(std::count(rig_.settings.fileServers().begin(), rig_.settings.fileServers().end(),
                       listedFiles),
            0);
  ASSERT_EQ(rig_.settings.fileServerHealth().removals.size(), 1u);

  // Nothing listed is left: a second application changes no list and records nothing.
  messenger->applyNetworkSettings();
  EXPECT_EQ(rig_.settings.relayHealth().removals.size(), 1u);
  EXPECT_EQ(rig_.settings.relays(), now);
}

// Before the first-run choice no relay or file server may see this machine, whatever route is
// stored: the pool stays offline, Tor does not start and the health check probes nothing. The
// choice, once applied, takes the pool onto its route.
TEST_F(NetworkRouteTest, NothingConnectsBeforeTheUserHasChosenHowToConnect) {
  for (const auto mode : {AppSettings::ProxyMode::direct, AppSettings::ProxyMode::builtInTor}) {
    SCOPED_TRACE(std::string(AppSettings::rawValue(mode)));
    rig_.settings.setHasChosenPrivacy(false);
    rig_.settings.setProxyMode(mode);
    const std::size_t socketsBefore = rig_.network.sockets.size();
    const int torStartsBefore = tor_.starts;
    Messenger* messenger = make();
    int probes = 0;
    messenger->healthServices.checkRelay = [&probes](std::string, ProxySetting, int,
                                                     Messenger::HealthServices::Cancel) {
      ++probes;
      return MessengerRig::unreachable();
    };
    messenger->healthServices.checkFileServer = [&probes](std::string, ProxySetting,
                                                          Messenger::HealthServices::Cancel) {
      ++probes;
      return MessengerRig::unreachable();
    };
    messenger->context.insert(
        Contact::create("Ana", Contact::State::connected, {"wss://relay1.example"}));
    messenger->context.save();
    EXPECT_TRUE(messenger->relays->proxy().isOffline());

    messenger->start();
    rig_.clock.advance(Messenger::firstServerCheckDelay + 10min);
    pump();
    EXPECT_TRUE(messenger->relays->proxy().isOffline());
    EXPECT_EQ(rig_.network.sockets.size(), socketsBefore) << "no relay saw a connection";
    EXPECT_EQ(probes, 0) << "the health check probed a server";
    EXPECT_EQ(tor_.starts, torStartsBefore);
    messenger->stop();
  }

  rig_.settings.setProxyMode(AppSettings::ProxyMode::direct);
  rig_.settings.setHasChosenPrivacy(true);
  messenger_->applyNetworkSettings();
  EXPECT_EQ(messenger_->relays->proxy(), ProxySetting::direct());
}

// A custom DNS-over-HTTPS URL that is not usable fails closed: nothing connects (so no name goes
// to the system's plain resolver) until the URL is an https URL with a host.
TEST_F(NetworkRouteTest, AnUnusableCustomResolverConnectsNothingUntilItIsUsable) {
  rig_.settings.setDnsMode(AppSettings::DNSMode::custom);
  Messenger* messenger = make();
  messenger->context.insert(OutboxItem::create(NostrEvent::sign(keyNumber(9), 1, 1059, {}, "x"),
                                               {"wss://relay.example"}, std::nullopt, "shared"));
  messenger->context.save();
  for (const char* unusable : {"", "http://dns.example/dns-query", "https://"}) {
    SCOPED_TRACE(unusable);
    rig_.settings.setCustomDNSURL(unusable);
    messenger->applyNetworkSettings();
    EXPECT_TRUE(messenger->relays->proxy().isOffline());
    EXPECT_EQ(messenger->appliedDNS, "closed");
  }
  messenger->start();
  EXPECT_TRUE(rig_.network.sockets.empty());

  rig_.settings.setCustomDNSURL("https://dns.example/dns-query");
  messenger->applyNetworkSettings();
  const auto* direct = std::get_if<ProxySetting::Direct>(&messenger->relays->proxy().value);
  ASSERT_NE(direct, nullptr);
  EXPECT_TRUE(direct->resolver.has_value());
  EXPECT_EQ(rig_.network.sockets.size(), 1u);
  messenger->stop();
}

// The fixed bridge modes run the same built-in list as the automatic mode's escalation (the one
// in Tor's environment), so the route they get is named by it.
TEST_F(NetworkRouteTest, FixedBridgeModesRunTheBuiltInListOfTorsEnvironment) {
  rig_.settings.setProxyMode(AppSettings::ProxyMode::builtInTor);
  Messenger::Environment env = rig_.environment();
  tor_.install(env, folder_.path().toStdString());
  env.tor.builtInBridges = {{"snowflake 192.0.2.1:1 0123456789ABCDEF0123456789ABCDEF01234567"},
                            {"obfs4 192.0.2.2:2 0123456789ABCDEF0123456789ABCDEF01234567 cert=x"}};
  struct Case {
    TorBridges::Mode mode;
    const char* transport;
    TorBridges::Route route;
  };
  for (const Case& c :
       {Case{TorBridges::Mode::obfs4, "obfs4", TorBridges::Route::obfs4},
        Case{TorBridges::Mode::snowflake, "snowflake", TorBridges::Route::snowflake}}) {
    SCOPED_TRACE(c.transport);
    rig_.settings.setTorBridges(c.mode);
    messenger_.reset();
    pump();
    messenger_ = rig_.make(nullptr, env);
    messenger_->applyNetworkSettings();
    EXPECT_EQ(tor_.bridgeTransport, c.transport);
    EXPECT_EQ(messenger_->tor->route(), c.route);
  }
}

// Tor and a custom proxy resolve names at their end: no resolver is used there.
TEST_F(NetworkRouteTest, ProxiedRoutesUseNoResolver) {
  rig_.settings.setDnsMode(AppSettings::DNSMode::cloudflare);
  rig_.settings.setProxyMode(AppSettings::ProxyMode::customSOCKS);
  rig_.settings.setSocksHost("proxy.example");
  Messenger* messenger = make();
  messenger->applyNetworkSettings();
  EXPECT_EQ(messenger->appliedDNS, "system");
  EXPECT_EQ(messenger->dnsShim, nullptr);
}

}  // namespace
}  // namespace ruvo::test
