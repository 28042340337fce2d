// The privacy tab's first section: what the network sees on each route, with the bridge
// transport taken from Tor's route or, before Tor has one, from the bridge setting; and on the
// direct route, whether the relay lookups are encrypted follows the DNS setting.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "NetworkScreenSupport.hpp"
#include "ui/settings/PrivacyModel.hpp"

namespace ruvo::test {
namespace {

using ProxyMode = AppSettings::ProxyMode;
using BridgeMode = TorBridges::Mode;
using Route = TorBridges::Route;

// Compared in full, unlike the other sentences, because it must close the list unchanged on each
// route tested here.
const QString kOther =
    "Other apps on your computer aren't covered: your network still sees what your browser and "
    "other apps connect to.";
// The first word names the transport. BridgeMode::custom and Route::ownBridges don't name one, so
// the two rows with own bridges need this line to arrive at the random-data sentence.
const QString kOwnObfs4 = "obfs4 192.0.2.10:443 0123456789ABCDEF0123456789ABCDEF01234567 cert=x";

// Adds nothing to its base, from which rig and messenger come; it gives these tests a suite name
// of their own.
class PrivacyModelTest : public NetworkScreenTest {};

TEST_F(PrivacyModelTest, TheNetworkSectionFollowsTheRouteAndTheBridgeTransport) {
  // Settings and route are separate inputs, so a row can combine them freely. The SOCKS row asks
  // for snowflake in both and still expects just the proxy sentence: bridges must not show outside
  // Tor.
  struct Case {
    const char* what;
    ProxyMode proxy;
    BridgeMode bridges;
    // Empty while Tor has no route yet; the transport must then come from the bridge setting.
    std::optional<Route> route;
    QStringList starts;  // the first words of each sentence before OTHER
  };
  const QString ruvo = "That you use Ruvo's relays";
  const QString plainTor = "That you use Tor, when";
  const QString hint = "If being seen using Tor could put you at risk";
  const QString video = "What looks like a video call";
  const QString volunteer = "The volunteer's proxy sees";
  const QString random = "What looks like random data";
  const QString bridge = "The bridge sees";
  // Stored once for the whole loop, so rows with other bridge modes also show that a stored custom
  // bridge has no effect on them.
  rig.settings.setCustomBridges(kOwnObfs4.toStdString());
  // Each element spells out Case because the loop deduces the list's type from its elements, which
  // bare braces wouldn't allow.
  for (const Case& c : {
           Case{"direct", ProxyMode::direct, BridgeMode::automatic, std::nullopt, {ruvo}},
           Case{"SOCKS",
                ProxyMode::customSOCKS,
                BridgeMode::snowflake,
                Route::snowflake,
                {"Your connection to your SOCKS proxy"}},
           Case{"Tor, automatic, no bridge yet",
                ProxyMode::builtInTor,
                BridgeMode::automatic,
                std::nullopt,
                {plainTor, hint}},
           Case{"Tor, never", ProxyMode::builtInTor, BridgeMode::none, std::nullopt, {plainTor}},
           Case{"Tor, snowflake before a route",
                ProxyMode::builtInTor,
                BridgeMode::snowflake,
                std::nullopt,
                {video, volunteer}},
           Case{"Tor, automatic escalated to obfs4",
                ProxyMode::builtInTor,
                BridgeMode::automatic,
                Route::obfs4,
                {random, bridge}},
           Case{"Tor, own obfs4 bridges",
                ProxyMode::builtInTor,
                BridgeMode::custom,
                Route::ownBridges,
                {random, bridge}},
           Case{"Tor, own obfs4 bridges before a route",
                ProxyMode::builtInTor,
                BridgeMode::custom,
                std::nullopt,
                {random, bridge}},
       }) {
    SCOPED_TRACE(c.what);
    // The settings object is shared by the rows, so both values are set each time and nothing
    // carries over from the row before.
    rig.settings.setProxyMode(c.proxy);
    rig.settings.setTorBridges(c.bridges);
    const QStringList lines = PrivacyModel::networkLines(rig.settings, c.route);
    // Fatal on purpose, since the loop below indexes lines by the positions in starts. The direct
    // row has one start, so it needs two lines: that sentence and the closing one.
    ASSERT_EQ(lines.size(), c.starts.size() + 1) << lines.join("\n").toStdString();
    for (qsizetype i = 0; i < c.starts.size(); ++i) {
      EXPECT_TRUE(lines[i].startsWith(c.starts[i])) << lines[i].toStdString();
    }
    EXPECT_EQ(lines.last(), kOther);
  }
}

TEST_F(PrivacyModelTest, TheDirectSentenceClaimsEncryptedLookupsOnlyWithEncryptedDns) {
  // Asks for the lines anew at each call, so a changed setting shows, and returns a copy of the
  // sentence that outlives the temporary list.
  const auto first = [this] { return PrivacyModel::networkLines(rig.settings, std::nullopt)[0]; };
  // Relies on the rig starting on the direct route with encrypted DNS; nothing is set before this
  // check.
  EXPECT_TRUE(first().endsWith("everything is encrypted, including the relay lookups."));
  rig.settings.setDnsMode(AppSettings::DNSMode::off);
  EXPECT_TRUE(first().endsWith("except the relay lookups, which go to plain DNS."))
      << first().toStdString();
}

TEST_F(PrivacyModelTest, FollowsTheSettingsAndTorsRouteWhileShown) {
  PrivacyModel privacy(rig.settings, *messenger->tor);
  EXPECT_FALSE(privacy.throughTor());
  // Attached before the first change, so it counts the signals of all the steps that follow.
  QSignalSpy changed(&privacy, &PrivacyModel::changed);
  rig.settings.setProxyMode(ProxyMode::customSOCKS);
  EXPECT_TRUE(privacy.throughTor()) << "a proxy counts as not direct";
  rig.settings.setProxyMode(ProxyMode::builtInTor);
  rig.settings.setTorBridges(BridgeMode::obfs4);
  // The model reads the route from Tor itself, so the new settings have to reach Tor before the
  // route can be checked.
  messenger->applyNetworkSettings();
  EXPECT_EQ(messenger->tor->route(), Route::obfs4);
  // Three setter calls and the applied route make four changes; a lower bound leaves room for
  // further signals along the way.
  EXPECT_GE(changed.count(), 4);
  // This form takes no arguments: it uses the settings and the Tor object given to the
  // constructor.
  EXPECT_TRUE(privacy.networkLines()[0].startsWith("What looks like random data"));
  EXPECT_EQ(PrivacyModel::computerHeader(), "On this computer");
  EXPECT_TRUE(PrivacyModel::computerLines()[0].contains("kept in your keyring"));
  EXPECT_TRUE(
      PrivacyModel::computerLines()[0].endsWith("on both computers when their timer runs out."));
}

}  // namespace
}  // namespace ruvo::test
