/*
 * Runs AppSettings against scratch stores and checks both sides of it: the typed values it returns
 * and the raw entries it leaves behind. Stored values are put in place before the settings object
 * is built, because it works from what it read then; later changes go through its setters, which
 * write to the store and signal real changes. Some tests open a second store on the same file to
 * see what reached the disk. The last tests check the bridge, resolver and catalog configurations
 * derived from those settings.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <fstream>

#include "messenger/AppSettings.hpp"
#include "messenger/SettingsTestSupport.hpp"
#include "platform/FolderModes.hpp"
#include "platform/ReferenceDate.hpp"
#include "relay/ServerListSigner.hpp"

namespace ruvo::test {
namespace {

using Key = AppSettings::Key;
using Json = nlohmann::json;

// GoogleTest builds a new fixture for each test, so entries written by one test are not seen by
// the next.
class AppSettingsTest : public ::testing::Test {
 protected:
  ScratchDefaults scratch;
  // Refers into scratch, so scratch has to be declared first: members are initialised in
  // declaration order.
  UserDefaults& defaults = scratch.defaults;
};

TEST_F(AppSettingsTest, AnEmptyStoreGivesTheDefaults) {
  AppSettings settings(defaults);
  EXPECT_EQ(settings.displayName(), "");
  EXPECT_EQ(settings.relays(), AppSettings::defaultRelays());
  EXPECT_EQ(settings.relays().size(), 4u);
  EXPECT_EQ(settings.retentionDays(), 14);
  EXPECT_TRUE(settings.sendReceipts());
  EXPECT_TRUE(settings.delayAutomaticReplies());
  EXPECT_EQ(settings.proxyMode(), AppSettings::ProxyMode::direct);
  EXPECT_EQ(settings.socksHost(), "127.0.0.1");
  EXPECT_EQ(settings.socksPort(), 9150);
  EXPECT_EQ(settings.torBridges(), TorBridges::Mode::automatic);
  EXPECT_EQ(settings.customBridges(), "");
  EXPECT_EQ(settings.dnsMode(), AppSettings::DNSMode::cloudflare);
  EXPECT_EQ(settings.customDNSURL(), "");
  EXPECT_TRUE(settings.autoReplaceRelays());
  EXPECT_EQ(settings.relayHealth(), RelayHealthBook{});
  EXPECT_EQ(settings.fileServers(), AppSettings::defaultFileServers());
  EXPECT_EQ(settings.fileServers().size(), 3u);
  EXPECT_EQ(settings.fileServerHealth(), RelayHealthBook{});
  EXPECT_EQ(settings.serverList(), ServerListState{});
  EXPECT_EQ(settings.autoDownloadMB(), 10);
  EXPECT_EQ(settings.autoLockMinutes(), 15);
  EXPECT_FALSE(settings.hasChosenPrivacy());
  EXPECT_FALSE(settings.hideFromScreenCapture());
  EXPECT_TRUE(settings.notificationsEnabled());
  EXPECT_FALSE(settings.notificationPreviews());
  // The 23 keys match the 23 settings read above, so a new key also needs its default checked
  // here.
  EXPECT_EQ(AppSettings::allKeys().size(), 23u);
  // This comes after the getters on purpose: neither building the object nor reading a default may
  // store that default.
  EXPECT_TRUE(defaults.entries().empty()) << "building writes nothing";
}

TEST_F(AppSettingsTest, StoredValuesAreReadByTheirRules) {
  struct Case {
    std::string key;
    UserDefaults::Value stored;
    // A predicate rather than an expected value, since the settings under test have different
    // types.
    std::function<bool(const AppSettings&)> holds;
  };
  using P = AppSettings::ProxyMode;
  using D = AppSettings::DNSMode;
  // A value of the wrong type or outside the accepted set gives the default, not a conversion or
  // the nearest match. Retention of 5, 30 or -7 days reads as 14, as does the string "7"; the
  // string "false" leaves sendReceipts on, and true does not become 1 megabyte. Zero depends on
  // the setting: autoLockMinutes keeps it, while socksPort turns it into 9150. An empty host is
  // kept, but an empty relay list gives the default relays.
  const std::vector<Case> cases = {
      {"retentionDays", std::int64_t{1}, [](auto& s) { return s.retentionDays() == 1; }},
      {"retentionDays", std::int64_t{3}, [](auto& s) { return s.retentionDays() == 3; }},
      {"retentionDays", std::int64_t{7}, [](auto& s) { return s.retentionDays() == 7; }},
      {"retentionDays", std::int64_t{5}, [](auto& s) { return s.retentionDays() == 14; }},
      {"retentionDays", std::int64_t{30}, [](auto& s) { return s.retentionDays() == 14; }},
      {"retentionDays", std::int64_t{-7}, [](auto& s) { return s.retentionDays() == 14; }},
      {"retentionDays", std::string("7"), [](auto& s) { return s.retentionDays() == 14; }},
      {"socksPort", std::int64_t{0}, [](auto& s) { return s.socksPort() == 9150; }},
      {"socksPort", std::int64_t{70000}, [](auto& s) { return s.socksPort() == 70000; }},
      {"socksPort", std::int64_t{9050}, [](auto& s) { return s.socksPort() == 9050; }},
      {"socksHost", std::string(), [](auto& s) { return s.socksHost().empty(); }},
      {"proxyMode", std::string("builtInTor"),
       [](auto& s) { return s.proxyMode() == P::builtInTor; }},
      // A stored route this version does not know never means the open, direct route.
      {"proxyMode", std::string("BuiltInTor"),
       [](auto& s) { return s.proxyMode() == P::builtInTor; }},
      {"proxyMode", std::string("tor"), [](auto& s) { return s.proxyMode() == P::builtInTor; }},
      {"proxyMode", std::string(), [](auto& s) { return s.proxyMode() == P::builtInTor; }},
      {"proxyMode", std::int64_t{0}, [](auto& s) { return s.proxyMode() == P::builtInTor; }},
      {"proxyMode", std::string("direct"), [](auto& s) { return s.proxyMode() == P::direct; }},
      {"dnsMode", std::string("quad9"), [](auto& s) { return s.dnsMode() == D::quad9; }},
      {"dnsMode", std::string("Off"), [](auto& s) { return s.dnsMode() == D::cloudflare; }},
      {"torBridges", std::string("obfs4"),
       [](auto& s) { return s.torBridges() == TorBridges::Mode::obfs4; }},
      {"torBridges", std::string("OBFS4"),
       [](auto& s) { return s.torBridges() == TorBridges::Mode::automatic; }},
      {"sendReceipts", std::string("false"), [](auto& s) { return s.sendReceipts(); }},
      {"sendReceipts", false, [](auto& s) { return !s.sendReceipts(); }},
      {"autoLockMinutes", std::int64_t{0}, [](auto& s) { return s.autoLockMinutes() == 0; }},
      {"autoDownloadMB", true, [](auto& s) { return s.autoDownloadMB() == 10; }},
      {"relays", UserDefaults::Strings{},
       [](auto& s) { return s.relays() == AppSettings::defaultRelays(); }},
      // A stored list is used as stored, not validated again.
      {"relays", UserDefaults::Strings{"https://not-a-relay.example"},
       [](auto& s) { return s.relays() == UserDefaults::Strings{"https://not-a-relay.example"}; }},
      {"relayHealth", Bytes{'{', 'x'},
       [](auto& s) { return s.relayHealth() == RelayHealthBook{}; }},
      {"fileServerHealth", Bytes{'[', ']'},
       [](auto& s) { return s.fileServerHealth() == RelayHealthBook{}; }},
      {"serverList", std::string("{}"),
       [](auto& s) { return s.serverList() == ServerListState{}; }},
  };
  for (const auto& c : cases) {
    // A separate store for each case keeps repeated keys apart, and the value has to be set before
    // the settings object is built and reads it.
    ScratchDefaults fresh;
    fresh.defaults.set(c.key, c.stored);
    AppSettings settings(fresh.defaults);
    // Several cases share a key, so the message adds the case's index. The pointer subtraction
    // needs c to be a reference into the vector, not a copy.
    EXPECT_TRUE(c.holds(settings)) << c.key << " #" << (&c - cases.data());
    EXPECT_EQ(fresh.defaults.object(c.key), c.stored) << "a replaced value stays in the store";
  }
}

TEST_F(AppSettingsTest, EqualAssignmentWritesWithoutNotifying) {
  AppSettings settings(defaults);
  // The spy counts only signals sent after it is connected, so it comes before the first setter.
  QSignalSpy spy(&settings, &AppSettings::changed);
  // Another writer put 30 in the store; the object still holds what it read.
  defaults.set("retentionDays", std::int64_t{30});
  // 14 equals the value in memory, so nothing is signalled, yet the 30 in the store is still
  // overwritten.
  settings.setRetentionDays(14);
  EXPECT_EQ(spy.count(), 0);
  EXPECT_EQ(defaults.integer("retentionDays"), 14) << "the store is written on every assignment";

  settings.setRetentionDays(3);
  settings.setProxyMode(AppSettings::ProxyMode::customSOCKS);
  settings.setProxyMode(AppSettings::ProxyMode::customSOCKS);
  // Three assignments give two signals: 14 to 3, direct to customSOCKS, and a repeat that changes
  // nothing. The assertion ends the test here on a mismatch, before the lines below index the
  // recorded signals.
  ASSERT_EQ(spy.count(), 2);
  EXPECT_EQ(spy.at(0).at(0).value<Key>(), Key::retentionDays);
  EXPECT_EQ(spy.at(1).at(0).value<Key>(), Key::proxyMode);
  EXPECT_EQ(defaults.string("proxyMode"), "customSOCKS");

  // An in-place change of a health book always tells, even when it changes nothing.
  settings.updateRelayHealth([](RelayHealthBook&) {});
  EXPECT_EQ(spy.count(), 3);
  // An empty book is stored as its encoded bytes, so a missing key does not simply mean that the
  // book is empty.
  const std::string empty = RelayHealthBook{}.encode();
  EXPECT_EQ(defaults.data("relayHealth"), Bytes(empty.begin(), empty.end()));
}

TEST_F(AppSettingsTest, AHealthBookThatCannotBeEncodedRemovesItsKey) {
  AppSettings settings(defaults);
  // Puts a valid book in the store first; without it, the missing key checked below would prove
  // nothing.
  settings.setRelayHealth(RelayHealthBook{});
  ASSERT_TRUE(defaults.data("relayHealth").has_value());
  // A relay's refusal text that is not UTF-8 cannot be written as JSON: an older book must not
  // stand in for the one in memory.
  settings.updateRelayHealth([](RelayHealthBook& book) {
    // The byte 0xff cannot occur in UTF-8. The escape ends at the closing parenthesis, which is
    // not a hex digit, so it stays a single byte.
    book.records["wss://a.example"].lastError = std::string("Refused our messages (\xff)");
  });
  EXPECT_FALSE(defaults.object("relayHealth").has_value());
  // The record survives in memory although its key is gone, so the failed write costs the stored
  // copy and not the running one.
  EXPECT_EQ(settings.relayHealth().records.size(), 1u);
}

TEST_F(AppSettingsTest, ServerListsKeepOnlyURLsOfTheirScheme) {
  AppSettings settings(defaults);
  // None of the three is usable: one has the wrong scheme, one is no URL and one has no host. The
  // list left over is empty, so the defaults take its place both in memory and in the store.
  settings.setRelays({"https://relay.example", "not a url", "wss://"});
  EXPECT_EQ(settings.relays(), AppSettings::defaultRelays());
  EXPECT_EQ(defaults.strings("relays"), AppSettings::defaultRelays());

  // The scheme is matched by case, so WSS is dropped along with ws. Duplicates are not merged: the
  // same relay given twice stays twice.
  settings.setRelays({"wss://a.example", "ws://b.example", "WSS://c.example", "wss://a.example"});
  EXPECT_EQ(settings.relays(), (std::vector<std::string>{"wss://a.example", "wss://a.example"}));

  // File servers need https where relays need wss, and the path is kept as part of the address.
  settings.setFileServers({"wss://files.example", "https://files.example/path"});
  EXPECT_EQ(settings.fileServers(), std::vector<std::string>{"https://files.example/path"});
}

TEST_F(AppSettingsTest, ValuesKeepTheirTypesOnDisk) {
  {
    AppSettings settings(defaults);
    settings.setDisplayName("Ana");
    settings.setSocksPort(9050);
    settings.setNotificationPreviews(true);
    settings.setTorBridges(TorBridges::Mode::custom);
    settings.setFileServers({"https://files.example"});
    // A health book's dates count seconds since 2001-01-01 UTC: 2024-01-01 is 725760000.
    RelayHealthBook book;
    // 1704067200.5 less 978307200, the seconds from 1970 to 2001, is 725760000.5. The half second
    // shows that fractions are stored too.
    book.records["wss://a.example"].lastChecked = dateFromSecondsSince1970(1704067200.5);
    // This date is the 2001 reference instant itself, so it must be stored as 0.
    book.removals.push_back({"wss://b.example", dateFromSecondsSince1970(978307200), "dead"});
    settings.setRelayHealth(book);
  }
  // A second store on the same file sees only what was written to disk, not what the first one
  // holds in memory.
  UserDefaults reread(scratch.file);
  EXPECT_EQ(reread.string("displayName"), "Ana");
  EXPECT_EQ(reread.optionalInteger("socksPort"), 9050);
  EXPECT_EQ(reread.optionalBoolean("notificationPreviews"), true);
  EXPECT_EQ(reread.string("torBridges"), "custom");
  EXPECT_EQ(reread.strings("fileServers"), UserDefaults::Strings{"https://files.example"});
  const auto health = reread.data("relayHealth");
  ASSERT_TRUE(health.has_value());
  const Json stored = Json::parse(health->begin(), health->end());
  // Exact comparison works here because a double holds 725760000.5 without rounding.
  EXPECT_EQ(stored["records"]["wss://a.example"]["lastChecked"], 725760000.5);
  EXPECT_EQ(stored["removals"][0]["date"], 0.0);

  // Decoding has to undo the shift between the two epochs, giving back the dates that were set
  // above.
  AppSettings again(reread);
  EXPECT_EQ(again.relayHealth().records.at("wss://a.example").lastChecked,
            dateFromSecondsSince1970(1704067200.5));
  EXPECT_EQ(again.relayHealth().removals.at(0).date, dateFromSecondsSince1970(978307200));
  EXPECT_EQ(again.socksPort(), 9050);
}

TEST(UserDefaultsFolder, TheSettingsFolderIsKeptToItsOwner) {
  // With this mask, ordinary creation would give at most 0755 for folders and 0644 for files, so
  // the tighter modes below have to come from the store's own code.
  const ScopedUmask umask(022);
  QTemporaryDir scratch;
  const std::filesystem::path folder =
      std::filesystem::path(scratch.path().toStdString()) / "config" / "Ruvo";
  UserDefaults defaults(folder / "settings.json");
  defaults.set("a", true);
  // The temporary directory starts empty, so the store creates both config and the folder inside
  // it, and both must be private.
  EXPECT_EQ(permissionsOf(folder.parent_path()), 0700u);
  EXPECT_EQ(permissionsOf(folder), 0700u);
  EXPECT_EQ(permissionsOf(folder / "settings.json"), 0600u);
  openUp(folder);  // as an earlier run left it
  // The folder exists by now, so its mode has to be set again on a later write and not just at
  // creation.
  defaults.set("b", true);
  EXPECT_EQ(permissionsOf(folder), 0700u);
}

TEST_F(AppSettingsTest, ADamagedDefaultsFileReadsAsEmpty) {
  {
    // Each entry is wrapped in an object that names its type. An integer entry holding text is
    // dropped alone, while its valid neighbour still loads. The temporary stream closes at the end
    // of the statement, so the text is in the file before it is read.
    std::ofstream(scratch.file)
        << R"({"displayName":{"string":"Ana"},"socksPort":{"integer":"x"}})";
  }
  UserDefaults partly(scratch.file);
  EXPECT_EQ(partly.string("displayName"), "Ana");
  EXPECT_FALSE(partly.object("socksPort").has_value());
  { std::ofstream(scratch.file) << "{not json"; }
  // Text that does not parse as JSON at all leaves no entries, and opening the file raises no
  // error.
  EXPECT_TRUE(UserDefaults(scratch.file).entries().empty());
}

TEST_F(AppSettingsTest, BridgeConfigurationFollowsTheMode) {
  AppSettings settings(defaults);
  // The expected fallback whenever custom mode has no usable line.
  const BridgeConfiguration snowflake{"snowflake", TorBridges::snowflakeBridges()};
  settings.setTorBridges(TorBridges::Mode::none);
  EXPECT_EQ(settings.bridgeConfiguration(), TorBridges::noBridges());
  settings.setTorBridges(TorBridges::Mode::obfs4);
  EXPECT_EQ(settings.bridgeConfiguration().lines, TorBridges::obfs4Bridges());
  settings.setTorBridges(TorBridges::Mode::custom);
  EXPECT_EQ(settings.bridgeConfiguration(), snowflake) << "empty custom text";
  const std::string own = "obfs4 192.0.2.10:443 0123456789ABCDEF0123456789ABCDEF01234567 cert=x";
  // The leading word "Bridge" is removed from the line, and the transport name in the result comes
  // from the line's first remaining word, obfs4.
  settings.setCustomBridges("Bridge " + own);
  EXPECT_EQ(settings.bridgeConfiguration(), (BridgeConfiguration{"obfs4", {own}}));

  // The fixed modes and the fallback read the built-in list they are given (the one Tor's
  // automatic mode escalates to), never a list of their own.
  const TorBridges::BuiltInBridges local{{"snowflake 192.0.2.1:1 AB"}, {"obfs4 192.0.2.2:2 CD"}};
  // The mode is still custom with a usable line, so the list passed in is ignored.
  EXPECT_EQ(settings.bridgeConfiguration(local), (BridgeConfiguration{"obfs4", {own}}));
  // Text without a usable bridge line is treated like empty text, but the fallback now comes from
  // the list passed in.
  settings.setCustomBridges("not a bridge");
  EXPECT_EQ(settings.bridgeConfiguration(local),
            (BridgeConfiguration{"snowflake", local.snowflake}));
  settings.setTorBridges(TorBridges::Mode::obfs4);
  EXPECT_EQ(settings.bridgeConfiguration(local), (BridgeConfiguration{"obfs4", local.obfs4}));
  settings.setTorBridges(TorBridges::Mode::snowflake);
  EXPECT_EQ(settings.bridgeConfiguration(local),
            (BridgeConfiguration{"snowflake", local.snowflake}));
}

TEST_F(AppSettingsTest, ResolverAndCatalogRulesFollowTheSettings) {
  AppSettings settings(defaults);
  // This is the default cloudflare mode, which brings its own server addresses.
  EXPECT_EQ(settings.resolverConfiguration()->serverAddresses.size(), 4u);
  settings.setDnsMode(AppSettings::DNSMode::off);
  EXPECT_FALSE(settings.resolverConfiguration());
  settings.setDnsMode(AppSettings::DNSMode::custom);
  // An unusable custom address gives no configuration at all, not that of another resolver. The
  // scheme is matched by case here too, so HTTPS is refused.
  for (const char* bad :
       {"http://dns.example/dns-query", "no url at all", "HTTPS://dns.example/q", ""}) {
    settings.setCustomDNSURL(bad);
    EXPECT_FALSE(settings.resolverConfiguration()) << bad;
  }
  settings.setCustomDNSURL("https://dns.example/dns-query");
  // A custom resolver has only its URL; its list of server addresses stays empty.
  EXPECT_EQ(settings.resolverConfiguration(),
            (AppSettings::ResolverConfiguration{"https://dns.example/dns-query", {}}));
  // Only with encrypted DNS off may names go to the system's plain resolver.
  for (const auto mode : {AppSettings::DNSMode::off, AppSettings::DNSMode::cloudflare,
                          AppSettings::DNSMode::quad9, AppSettings::DNSMode::custom}) {
    settings.setDnsMode(mode);
    EXPECT_EQ(settings.allowsPlainLookups(), mode == AppSettings::DNSMode::off)
        << AppSettings::rawValue(mode);
  }

  // The proxy mode is still the default, direct. Switching it to builtInTor is the single change
  // that turns listedAllowed on for both catalogs.
  EXPECT_FALSE(settings.relayCatalog().listedAllowed);
  EXPECT_FALSE(settings.fileServerCatalog().listedAllowed);
  settings.setProxyMode(AppSettings::ProxyMode::builtInTor);
  EXPECT_TRUE(settings.relayCatalog().listedAllowed);
  EXPECT_TRUE(settings.fileServerCatalog().listedAllowed);
}

TEST_F(AppSettingsTest, CatalogsAreTheBuiltInOnesMergedWithTheStoredList) {
  AppSettings settings(defaults);
  EXPECT_EQ(settings.relayCatalog().defaults, AppSettings::defaultRelays());
  EXPECT_EQ(settings.fileServerCatalog().defaults, AppSettings::defaultFileServers());
  EXPECT_TRUE(settings.relayCatalog().listed.empty());

  // The same signer makes the event and supplies the keys it is checked against, so the list is
  // accepted.
  test::ListSigner signer;
  const nlohmann::json list = {{"version", 1},
                               {"relays", {test::entry("wss://aa.example.com")}},
                               {"fileServers", {test::entry("https://ff.example.com", "f")}}};
  QSignalSpy spy(&settings, &AppSettings::changed);
  // A failed assertion inside the lambda leaves only the lambda, and the test runs on; the checks
  // below would then fail as well.
  settings.updateServerList([&](ServerListState& state) {
    ASSERT_TRUE(state.accept(test::listEvent(signer, list), test::keysFor(signer), dateNow()));
  });
  // One accepted event fills both the relay and the file server lists, yet it counts as a single
  // change.
  EXPECT_EQ(spy.count(), 1);
  // The proxy mode is direct here, so listed is filled even while listedAllowed is false; a filled
  // list does not mean its entries may be used.
  EXPECT_EQ(settings.relayCatalog().listed, std::vector<std::string>{"wss://aa.example.com"});
  EXPECT_EQ(settings.fileServerCatalog().listed,
            std::vector<std::string>{"https://ff.example.com"});
  EXPECT_TRUE(defaults.data("serverList").has_value());
}

}  // namespace
}  // namespace ruvo::test
