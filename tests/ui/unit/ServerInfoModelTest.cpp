// The server information sheet's texts: whose facts it shows (built-in first, then the signed
// list's, with their footers), what the server can see on each route, which links get a row, and
// that a file server is never asked for a document.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "messenger/AppSettings.hpp"
#include "messenger/SettingsTestSupport.hpp"
#include "relay/ServerInfo.hpp"
#include "relay/ServerListSigner.hpp"
#include "ui/settings/ServerInfoModel.hpp"

namespace ruvo::test {
namespace {

using Kind = ServerInfoModel::Kind;
using Mode = AppSettings::ProxyMode;

// Takes a scheme; returns the first built-in server URL with it.
std::string builtIn(const std::string& scheme) {
  for (const auto& [url, info] : ServerInfo::known()) {
    // The separator belongs to the comparison: without it "http" would also match an "https"
    // address. When nothing matches, the result is empty, which the tests assert against before
    // using it.
    if (url.starts_with(scheme + "://")) return url;
  }
  return {};
}

// Each test gets its own scratch settings and builds as many sheets on them as it needs. A sheet
// keeps following those settings, so changing the route or the stored list reaches it without
// building it again.
class ServerInfoModelTest : public ::testing::Test {
 protected:
  // The proxy passed in is fixed to a direct one. The route named in the sheet's texts comes from
  // the settings' proxy mode instead, which is why the route test changes the settings and leaves
  // this alone.
  std::unique_ptr<ServerInfoModel> sheet(const std::string& url, Kind kind) {
    auto model = std::make_unique<ServerInfoModel>(
        settings, [] { return ProxySetting::direct(); }, RelayEnvironment::system());
    model->setUrl(QString::fromStdString(url));
    model->setKind(kind);
    return model;
  }
  // Takes URLs; stores a signed list naming them as relays, first seen on 4 March 2026.
  void listRelays(const std::vector<std::string>& urls) {
    const ListSigner signer;
    nlohmann::json relays = nlohmann::json::array();
    // The operator's number is the array's size before the entry is added, so the first address
    // gets "op0" and the second "op1".
    for (const auto& url : urls) relays.push_back(entry(url, "op" + std::to_string(relays.size())));
    ServerListState state;
    // The list is signed and then checked against the same signer's keys, and it is stored only if
    // accepted. The time given is noon UTC on the day it counts as first seen. As this assertion
    // returns only from the helper, a refused list leaves the settings without one.
    ASSERT_TRUE(state.accept(listEvent(signer, {{"version", 1},
                                                {"relays", relays},
                                                {"fileServers", nlohmann::json::array()}}),
                             keysFor(signer), dateFromSecondsSince1970(1'772'625'600)));
    settings.setServerList(state);
  }

  // The settings are built on the scratch defaults, so these have to be declared first and are
  // destroyed last.
  ScratchDefaults scratch;
  AppSettings settings{scratch.defaults};
};

// Takes one server from each source in turn: the built-in table, the stored list, and neither of
// them.
TEST_F(ServerInfoModelTest, FactsComeFromTheBuiltInTableThenTheSignedList) {
  const std::string relay = builtIn("wss");
  ASSERT_FALSE(relay.empty());
  // (A list that names a built-in server is refused whole, so a built-in one is never listed.)
  listRelays({"wss://other.example", "wss://listed.example"});
  const QString research = QStringLiteral(
      "Researched November 2026 from the server's own published information and the public IP "
      "registries. Operators can change; Ruvo never puts two default servers in the same "
      "operator's hands.");

  // A built-in relay: its facts and the month of their research.
  auto known = sheet(relay, Kind::Relay);
  const ServerInfo& facts = ServerInfo::known().at(relay);
  EXPECT_TRUE(known->hasFacts());
  EXPECT_EQ(known->operatorName(), QString::fromStdString(facts.operatorName));
  EXPECT_EQ(known->hosting(), QString::fromStdString(facts.hosting));
  EXPECT_EQ(known->factsFooter(), research);

  // The second address in the list, hence operator "op1". Picking the second one also shows that
  // the facts are looked up by address and not taken from the first entry.
  auto listed = sheet("wss://listed.example", Kind::Relay);
  EXPECT_EQ(listed->operatorName(), QStringLiteral("Operator op1"));
  EXPECT_EQ(listed->hosting(), QStringLiteral("Hoster"));
  EXPECT_EQ(listed->country(), QStringLiteral("Iceland"));
  // The three texts are joined so that one comparison covers them: the sum is empty only if each
  // part is.
  EXPECT_EQ(listed->website() + listed->terms() + listed->note(), QString())
      << "the list carries no links and no note";
  // The footer has a date in its middle. The texts before and after it are compared exactly, but
  // of the date only the year, so its format can change without breaking this.
  const QString footer = listed->factsFooter();
  EXPECT_TRUE(footer.startsWith(QStringLiteral(
      "From Ruvo's signed list of extra backups, which reached this computer on ")))
      << footer.toStdString();
  EXPECT_TRUE(footer.contains(QStringLiteral("2026"))) << "the first-seen date";
  EXPECT_TRUE(footer.endsWith(QStringLiteral(
      ". These details are what Ruvo's developer found out about the server. Ruvo uses at most "
      "one listed relay and one listed file server, only through Tor or a proxy, so it never "
      "sees your IP address.")));

  // The signed list is still stored at this point, but doesn't name this address, so the sheet
  // must not borrow facts from it.
  auto added = sheet("wss://mine.example", Kind::Relay);
  EXPECT_FALSE(added->hasFacts());
  EXPECT_EQ(ServerInfoModel::noFactsText(),
            QStringLiteral(
                "You added this server. Ruvo has no information about who runs it or where."));
  EXPECT_EQ(added->factsFooter(), QString());
}

// Each case changes the route under a sheet that already exists, so it checks both the texts and
// that the sheet notices the change.
TEST_F(ServerInfoModelTest, WhatItCanSeeFollowsTheKindAndTheRoute) {
  struct Case {
    Mode mode;
    Kind kind;
    int canSee;
    QString first;
    QString footer;
  };
  const QString direct = QStringLiteral(
      "Your IP address (roughly where you are and who your internet provider is), and when Ruvo "
      "is running.");
  const QString tor =
      QStringLiteral("A Tor exit address, never your own IP address, and when you're connected.");
  const QString socks =
      QStringLiteral("The address your proxy connects from, and when you're connected.");
  // The number of rows depends on the kind alone, 4 for a relay and 3 for a file server. The route
  // changes the first row and the footer.
  const std::vector<Case> cases{
      {Mode::direct, Kind::Relay, 4, direct,
       "You're connecting directly. Turn on Tor in Network settings to hide your IP address."},
      {Mode::builtInTor, Kind::Relay, 4, tor, "You're connecting through built-in Tor."},
      {Mode::customSOCKS, Kind::Relay, 4, socks, "You're connecting through a SOCKS proxy."},
      {Mode::direct, Kind::FileServer, 3, direct,
       "You're connecting directly. Turn on Tor in Network settings to hide your IP address."},
      {Mode::customSOCKS, Kind::FileServer, 3, socks, "You're connecting through a SOCKS proxy."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.footer.toStdString() + (c.kind == Kind::Relay ? " relay" : " file server"));
    // The same address serves both kinds, so any difference between the rows comes from the kind
    // that was set and not from the scheme.
    auto info = sheet("wss://mine.example", c.kind);
    QSignalSpy redraws(info.get(), &ServerInfoModel::changed);
    settings.setProxyMode(c.mode);
    // The sheet was made while the mode was direct. Writing direct again is no change and must
    // stay silent, while the other modes give exactly one signal.
    EXPECT_EQ(redraws.count(), c.mode == Mode::direct ? 0 : 1) << "a route change redraws";
    const QStringList rows = info->canSee();
    ASSERT_EQ(rows.size(), c.canSee);
    EXPECT_EQ(rows[0], c.first);
    EXPECT_EQ(info->routeFooter(), c.footer);
    EXPECT_EQ(info->cantSee().size(), c.canSee);
    // Both lists are searched, since a wrong claim could stand in either.
    for (const QString& row : rows + info->cantSee()) {
      EXPECT_FALSE(row.contains(QStringLiteral("15 minutes"))) << row.toStdString();
      EXPECT_FALSE(row.contains(QStringLiteral("Mac"))) << row.toStdString();
      // A proxy of the user's own is not Tor: nothing is claimed about Tor on it.
      if (c.mode == Mode::customSOCKS) {
        EXPECT_FALSE(row.contains("Tor")) << row.toStdString();
      }
    }
    // Puts the route back for the next round. Without it, the direct file server case would start
    // from the SOCKS mode of the case before, and its write would redraw once where none is
    // expected.
    settings.setProxyMode(Mode::direct);
  }
}

TEST_F(ServerInfoModelTest, OnlyHttpAndHttpsLinksGetARow) {
  struct Case {
    std::optional<std::string> link;
    bool shown;
  };
  const std::vector<Case> cases{
      {"https://relay.example/terms", true}, {"HTTP://relay.example", true},
      {std::nullopt, false},                 {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},        {"ftp://relay.example/tos", false},
      {"https://", false},                   {"terms are on the website", false},
      {" https://relay.example", false},     {"data:text/html,hi", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link.value_or("(none)"));
    EXPECT_EQ(ServerInfoModel::isShownLink(c.link), c.shown);
  }
}

// Uses a built-in address with an https scheme, so it is the kind that stops the request and not
// an address that can't be fetched.
TEST_F(ServerInfoModelTest, AFileServerIsNeverAskedForADocument) {
  const std::string files = builtIn("https");
  ASSERT_FALSE(files.empty());
  auto info = sheet(files, Kind::FileServer);
  EXPECT_EQ(info->kindText(), QStringLiteral("File server"));
  // The spy is in place before load(), so even a fetch that started and ended within the call
  // would be counted. The two checks after it cover a fetch still running and one that left a
  // result.
  QSignalSpy fetches(info.get(), &ServerInfoModel::documentChanged);
  info->load();
  EXPECT_EQ(fetches.count(), 0);
  EXPECT_FALSE(info->loading());
  EXPECT_FALSE(info->hasDocument());
}

}  // namespace
}  // namespace ruvo::test
