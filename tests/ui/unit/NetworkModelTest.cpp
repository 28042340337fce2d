// The network tab: the route picker's order against the stored values, the rows of each route,
// and when the route is re-applied: once per change of the route, the DNS choice or the proxy's
// address while the tab is shown, the address fields only when committed, never for metadata.
#include <gtest/gtest.h>

#include <QLocale>

#include "NetworkScreenSupport.hpp"
#include "ui/settings/NetworkModel.hpp"

namespace ruvo::test {
namespace {

using ProxyMode = AppSettings::ProxyMode;
using DNSMode = AppSettings::DNSMode;

// Drives a NetworkModel through its setters and commit calls and checks the outcome in three
// places: the values stored in rig.settings, the model's own getters, and applies, which the
// route's callback raises by one per call. The model works on the same settings object as the
// tests, so a test can store a value first and then see how the model presents it. The tests call
// route() without `real`, so the callback counts but leaves the messenger's own network settings
// alone. A new model counts as shown: most tests see applies rise without calling setShown.
class NetworkModelTest : public NetworkScreenTest {};

TEST_F(NetworkModelTest, TheRoutePickerListsItsChoicesInItsOwnOrder) {
  NetworkModel network(route());
  EXPECT_EQ(network.routeNames(),
            (QStringList{"Directly", "Through a SOCKS proxy", "Through built-in Tor"}));
  struct Case {
    int index;
    const char* stored;
    bool direct, socks, tor;
  };
  // The order 1, 2, 0 makes each step differ from the one before, so all three must apply. Setting
  // an index that is already stored applies nothing, and a repeated one would upset the count at
  // the end.
  for (const Case& c :
       {Case{1, "customSOCKS", false, true, false}, Case{2, "builtInTor", false, false, true},
        Case{0, "direct", true, false, false}}) {
    SCOPED_TRACE(c.stored);
    network.setRouteIndex(c.index);
    EXPECT_EQ(AppSettings::rawValue(rig.settings.proxyMode()), c.stored);
    EXPECT_EQ(network.routeIndex(), c.index);
    EXPECT_EQ(network.showsDirect(), c.direct);
    EXPECT_EQ(network.showsSocks(), c.socks);
    EXPECT_EQ(network.showsTor(), c.tor);
  }
  EXPECT_EQ(applies, 3) << "each change of route applies once";
}

TEST_F(NetworkModelTest, AppliesOnlyWhileShownAndNeverOnTheFirstShow) {
  NetworkModel network(route());
  network.setShown(false);
  network.setShown(true);
  EXPECT_EQ(applies, 0);
  network.setShown(false);
  // The choice is stored while the tab is hidden but not applied, and showing the tab again does
  // not catch up on it: applies is still 0 two steps later.
  network.setRouteIndex(2);
  EXPECT_EQ(applies, 0) << "not shown";
  network.setShown(true);
  network.setRouteIndex(2);
  EXPECT_EQ(applies, 0) << "unchanged";
  network.setRouteIndex(0);
  EXPECT_EQ(applies, 1);
}

// Every prefix of an address is an address: typing 192.168.1.10 must not hand the relay
// connections to 192.168.1.1 on the way. The fields store (and apply) only what is committed.
TEST_F(NetworkModelTest, TheProxyAddressAndDnsURLApplyOnceWhenCommitted) {
  rig.settings.setProxyMode(ProxyMode::customSOCKS);
  // An address that is not finished is kept and shown as stored; the model neither completes nor
  // clears it.
  rig.settings.setSocksHost("192.168.1.");
  NetworkModel network(route());
  EXPECT_EQ(network.socksHost(), "192.168.1.");

  network.commitSocksHost("192.168.1.10");
  EXPECT_EQ(rig.settings.socksHost(), "192.168.1.10");
  EXPECT_EQ(applies, 1);
  network.commitSocksHost("192.168.1.10");
  EXPECT_EQ(applies, 1) << "committing the same text again changes nothing";

  rig.settings.setProxyMode(ProxyMode::direct);
  rig.settings.setDnsMode(DNSMode::custom);
  // The two writes above go straight to the settings while the model exists, so the count starts
  // afresh to cover the commit alone.
  applies = 0;
  network.commitDNSURL("https://dns.example/dns-query");
  EXPECT_EQ(rig.settings.customDNSURL(), "https://dns.example/dns-query");
  EXPECT_EQ(applies, 1);
}

TEST_F(NetworkModelTest, ThePortIsAWholeNumberWithoutGroupingAppliedOnCommit) {
  // A default-constructed QLocale takes the current default, so this keeps it for the last line to
  // put back. The default is process-wide and would otherwise stay German for later tests. With
  // grouping, 1080 would read "1.080".
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));  // groups with "."
  rig.settings.setProxyMode(ProxyMode::customSOCKS);
  rig.settings.setSocksPort(1080);
  NetworkModel network(route());
  EXPECT_EQ(network.socksPortText(), "1080");

  network.commitSocksPort("9150");
  EXPECT_EQ(rig.settings.socksPort(), 9150);
  EXPECT_EQ(network.socksPortText(), "9150");
  EXPECT_EQ(applies, 1);

  // The accepted range is 1 to 65535, so 0 and 65536 lie just outside it. After a refusal both the
  // setting and the field's text are still the last good port, 9150.
  for (const char* refused : {"91a", "", "9.5", "0", "-1", "65536", "70000"}) {
    SCOPED_TRACE(refused);
    network.commitSocksPort(refused);
    EXPECT_EQ(rig.settings.socksPort(), 9150);
    EXPECT_EQ(network.socksPortText(), "9150");
  }
  EXPECT_EQ(applies, 1);
  QLocale::setDefault(before);
}

TEST_F(NetworkModelTest, CustomDnsShowsTheStoredTextAndWhyNothingConnectsWhileItIsUnusable) {
  // Stored before the custom choice is made: a plain http URL is no problem until index 3 selects
  // it.
  rig.settings.setCustomDNSURL("http://dns.example/q");
  NetworkModel network(route());
  EXPECT_EQ(network.dnsNames(),
            (QStringList{"Off", "Cloudflare (1.1.1.1)", "Quad9 (9.9.9.9)", "Custom…"}));
  EXPECT_FALSE(network.showsDNSURL());
  EXPECT_TRUE(network.dnsURLProblem().isEmpty()) << "only the custom choice has a URL";

  network.setDnsIndex(3);
  EXPECT_EQ(rig.settings.dnsMode(), DNSMode::custom);
  EXPECT_TRUE(network.showsDNSURL());
  EXPECT_EQ(network.customDNSURL(), "http://dns.example/q");
  EXPECT_FALSE(network.dnsURLProblem().isEmpty());
  network.commitDNSURL("https://dns.example/dns-query");
  EXPECT_TRUE(network.dnsURLProblem().isEmpty());
  // One for choosing the custom DNS, although its URL was unusable then, and one for committing
  // the https URL.
  EXPECT_EQ(applies, 2);
  EXPECT_TRUE(network.dnsNote().contains("If your computer already uses encrypted DNS"));
}

TEST_F(NetworkModelTest, MetadataIsStoredWithoutApplyingTheRoute) {
  NetworkModel network(route());
  EXPECT_EQ(network.retentionNames(), (QStringList{"1 day", "3 days", "7 days", "14 days"}));
  // Index 3 is the default of 14 days; the names and the stored day counts run in step, so index 0
  // below stores 1.
  EXPECT_EQ(network.retentionIndex(), 3);
  network.setRetentionIndex(0);
  EXPECT_EQ(rig.settings.retentionDays(), 1);
  network.setSendReceipts(false);
  EXPECT_FALSE(rig.settings.sendReceipts());
  network.setDelayAutomaticReplies(false);
  EXPECT_FALSE(rig.settings.delayAutomaticReplies());
  EXPECT_EQ(applies, 0);
  rig.settings.setRetentionDays(30);
  EXPECT_EQ(network.retentionIndex(), -1) << "a stored value that is no choice selects none";
}

TEST_F(NetworkModelTest, ValuesOfAHiddenRouteStayStored) {
  rig.settings.setDnsMode(DNSMode::custom);
  rig.settings.setCustomDNSURL("https://dns.example/dns-query");
  rig.settings.setSocksHost("127.0.0.1");
  NetworkModel network(route());
  // Walks through both other routes and back to direct, so the DNS values are hidden twice and the
  // proxy's address is shown and hidden once before the comparison.
  network.setRouteIndex(1);
  EXPECT_FALSE(network.showsDirect());
  network.setRouteIndex(2);
  network.setRouteIndex(0);
  EXPECT_EQ(rig.settings.dnsMode(), DNSMode::custom);
  EXPECT_EQ(network.customDNSURL(), "https://dns.example/dns-query");
  EXPECT_EQ(network.socksHost(), "127.0.0.1");
}

}  // namespace
}  // namespace ruvo::test
