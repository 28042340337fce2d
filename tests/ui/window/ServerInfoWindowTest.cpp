// The server information sheet in the real window, opened from the relay status under the chat
// list: a world relay's published name and software, fetched directly; a document served by the
// test whose terms of service are a file:// link (that row is not shown, the https privacy link
// is); and on a SOCKS proxy of the user's own, the fetch goes to the proxy under an "info-"
// identity of its own and the texts make no claims about Tor.
#include <gtest/gtest.h>

#include <QPointer>
#include <QRegularExpression>

#include "messenger/Messenger.hpp"
#include "ui/common/AppContext.hpp"
#include "ui/common/Router.hpp"
#include "ui/window/AppHarness.hpp"
#include "world/ScriptedHttps.hpp"
#include "world/World.hpp"

namespace ruvo::test {
namespace {

using namespace std::chrono_literals;

class ServerInfoWindow : public ::testing::Test {
 protected:
  void SetUp() override { RUVO_REQUIRE_WORLD(); }
  void TearDown() override { app.quit(); }

  void start(const AppHarness::Json& settings) {
    app.writeSettings(settings);
    app.start();
    app.waitForObject(QStringLiteral("contentView"));
  }
  // Takes nothing; opens the first relay's sheet from the relay status and waits until its
  // document's fetch has ended.
  void openFirstRelay() {
    app.click(QStringLiteral("relayStatusRow"));
    app.waitForObject(QStringLiteral("relayList"));
    app.shot(QStringLiteral("relay-list"));
    app.click(QStringLiteral("relayInfoRow0"));
    waitForSheet();
  }
  void waitForSheet() {
    sheet = app.waitForObject(QStringLiteral("serverInfoSheet"));
    app.waitUntil([&] { return sheet->property("opened").toBool(); }, "the sheet opens");
    QObject* model = sheet->property("model").value<QObject*>();
    app.waitUntil([&] { return !model->property("loading").toBool(); }, "the fetch ends", 60s);
  }
  void closeSheet() {
    app.key(Qt::Key_Return);
    app.waitUntil([&] { return !sheet || !sheet->property("visible").toBool(); },
                  "Return closes the sheet");
  }
  bool shown(const char* name) { return app.find(QLatin1String(name)) != nullptr; }

  AppHarness app;
  QPointer<QObject> sheet;
};

TEST_F(ServerInfoWindow, ARelaysDocumentIsShownAndOnlyItsWebLinksGetRows) {
  start({{"hasChosenPrivacy", true}});
  openFirstRelay();
  EXPECT_EQ(app.text(QStringLiteral("serverInfoUrl")), World::instance().relay("relay1").url);
  EXPECT_EQ(app.text(QStringLiteral("serverInfoKind")), QStringLiteral("Relay"));
  app.waitForObject(QStringLiteral("document"));
  EXPECT_EQ(app.text(QStringLiteral("documentNameValue")), QStringLiteral("Ruvo test world relay1"));
  // "@nostr-relay/core": the part after the last "/".
  EXPECT_EQ(app.text(QStringLiteral("documentSoftwareValue")), QStringLiteral("core"));
  EXPECT_TRUE(shown("noFacts")) << "a world relay is no built-in one";
  EXPECT_FALSE(shown("factsFooter"));
  EXPECT_TRUE(app.text(QStringLiteral("canSee0")).startsWith(QStringLiteral("Your IP address")));
  EXPECT_EQ(app.text(QStringLiteral("routeFooter")),
            QStringLiteral("You're connecting directly. Turn on Tor in Network settings to hide "
                           "your IP address."));
  app.shot(QStringLiteral("relay1"));
  closeSheet();

  // A relay document of the test's own, on the spare host.
  ScriptedHttps server(
      [](const QByteArray&, const QByteArray&, const QByteArray&) {
        return ScriptedHttps::Reply{
            200, R"({"name":"Spare","software":"git+https://example.org/relay/",)"
                 R"("terms_of_service":"file:///etc/passwd",)"
                 R"("privacy_policy":"https://relay5.example/privacy"})"};
      },
      0);
  AppContext::current()->router()->showServerInfo(
      QStringLiteral("wss://relay5.example:%1").arg(server.port()), Router::ServerKind::Relay);
  waitForSheet();
  app.waitForObject(QStringLiteral("document"));
  EXPECT_EQ(app.text(QStringLiteral("documentNameValue")), QStringLiteral("Spare"));
  EXPECT_TRUE(shown("documentSoftware"));
  EXPECT_EQ(app.text(QStringLiteral("documentSoftwareValue")), QString()) << "ends with /";
  EXPECT_FALSE(shown("documentTerms")) << "a file:// link gets no row";
  EXPECT_TRUE(shown("documentPrivacy"));
  ASSERT_EQ(server.requests.size(), 1u);
  EXPECT_EQ(server.requests[0], std::make_pair(QByteArray("GET"), QByteArray("/")));
  app.shot(QStringLiteral("spare"));
  closeSheet();
}

TEST_F(ServerInfoWindow, OnAProxyOfTheUsersOwnTheFetchGoesThroughItAndNothingSaysTor) {
  const World& world = World::instance();
  const std::size_t before = world.socksLog().size();
  start({{"hasChosenPrivacy", true},
         {"proxyMode", "customSOCKS"},
         {"socksHost", world.socksHost().toStdString()},
         {"socksPort", static_cast<std::int64_t>(world.socksPort())}});
  openFirstRelay();
  // The proxy saw the document's fetch under an identity of its own (it admits only its one
  // user, so no document comes back).
  const QRegularExpression info(QStringLiteral("^ruvo-info-[0-9a-f]{12}$"));
  app.waitUntil(
      [&] {
        const auto log = world.socksLog();
        for (std::size_t i = before; i < log.size(); ++i) {
          if (info.match(log[i].user).hasMatch()) return true;
        }
        return false;
      },
      "the proxy saw the fetch");
  EXPECT_TRUE(shown("noDocument"));
  EXPECT_EQ(app.text(QStringLiteral("canSee0")),
            QStringLiteral("The address your proxy connects from, and when you're connected."));
  EXPECT_EQ(app.text(QStringLiteral("routeFooter")),
            QStringLiteral("You're connecting through a SOCKS proxy."));
  for (int row = 0; row < 4; ++row) {
    EXPECT_FALSE(app.text(QStringLiteral("canSee%1").arg(row)).contains(QStringLiteral("Tor")));
  }
  app.shot(QStringLiteral("proxied"));
  closeSheet();
}

}  // namespace
}  // namespace ruvo::test
