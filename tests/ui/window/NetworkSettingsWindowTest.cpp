// The network and privacy tabs of the settings window with the real app in the test world. On
// the world's private Tor network: choosing the built-in Tor shows its bootstrap and then the
// connection; the network's obfs4 bridge, pasted as the user's own line, connects "through your
// bridges"; the privacy tab says what the network sees each time; and the chat with a
// ruvo-headless peer still goes both ways. Without Tor: typing the proxy's host reconnects
// nothing until Return, and a custom DNS URL that is not an https URL makes no lookup at all
// (the world's DNS-over-HTTPS server logs every query it gets) until it is one.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>
#include <algorithm>

#include "platform/dns/DohServer.hpp"
#include "relay/RelayPool.hpp"
#include "ui/common/Router.hpp"
#include "ui/settings/TorBridgeModel.hpp"
#include "ui/window/ChatWithPeer.hpp"

namespace ruvo::test {
namespace {

using namespace std::chrono_literals;

// Tor's bootstrap on the private network takes tens of seconds on a quiet machine and minutes
// on a busy one; the bound only ends a wait that never ends.
constexpr auto kTorBootstrap = 300s;

// Opens the settings window on a tab as the menu's shortcut does.
void openSettings(AppHarness& app, Router::SettingsTab tab) {
  app.app().app().router().setSettingsTab(tab);
  app.key(Qt::Key_Comma, Qt::ControlModifier);
}

// Takes an objectName; scrolls the settings page that holds that item until it is in view, as a
// user does before using it.
void scrollTo(AppHarness& app, const QString& name) {
  auto* item = qobject_cast<QQuickItem*>(app.waitForObject(name));
  ASSERT_TRUE(item);
  for (QQuickItem* up = item->parentItem(); up; up = up->parentItem()) {
    if (!up->inherits("QQuickFlickable")) continue;
    auto* content = up->property("contentItem").value<QQuickItem*>();
    const qreal y = item->mapToItem(content, QPointF(0, 0)).y();
    const qreal last = std::max(0.0, up->property("contentHeight").toReal() - up->height());
    up->setProperty("contentY", std::clamp(y - up->height() / 2, 0.0, last));
    return;
  }
}

// Takes an objectName; whether that item is shown whole within the settings page around it.
bool withinPage(AppHarness& app, const QString& name) {
  auto* item = qobject_cast<QQuickItem*>(app.find(name));
  if (!item || !item->isVisible()) return false;
  for (QQuickItem* up = item->parentItem(); up; up = up->parentItem()) {
    if (!up->inherits("QQuickFlickable")) continue;
    const qreal top = item->mapToItem(up, QPointF(0, 0)).y();
    return top >= 0 && top + item->height() <= up->height();
  }
  return false;
}

// Takes an objectName; gives that field of the settings window the keyboard.
void focus(AppHarness& app, const QString& name) {
  auto* field = qobject_cast<QQuickItem*>(app.waitForObject(name));
  ASSERT_TRUE(field);
  // Keys reach the field once its window is the active one.
  field->window()->requestActivate();
  field->forceActiveFocus();
  app.waitUntil([field] { return field->hasActiveFocus(); }, "the field takes the keys");
}

// Takes an objectName and a text; types the text into that field of the settings window
// (not yet committed).
void typeInto(AppHarness& app, const QString& name, const QString& text) {
  focus(app, name);
  QMetaObject::invokeMethod(app.find(name), "selectAll");
  app.type(name, text);
}

// Takes an objectName; presses Return in the window of that field.
void commit(AppHarness& app, const QString& name) {
  auto* field = qobject_cast<QQuickItem*>(app.waitForObject(name));
  ASSERT_TRUE(field);
  QTest::keyClick(field->window(), Qt::Key_Return);
}

// Takes a pop-up picker's objectName and a row; chooses that row as a user does.
void choose(AppHarness& app, const QString& picker, int row) {
  QObject* box = app.waitForObject(picker);
  box->setProperty("currentIndex", row);
  QMetaObject::invokeMethod(box, "activated", Q_ARG(int, row));
}

QString torNetworkBridgeLine() {
  QFile file(World::instance().dir() + "/tor/network.json");
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(file.readAll()).object()["bridge"].toObject()["line"].toString();
}

class TorSettingsWindow : public ChatWithPeer {
 protected:
  // Before the app starts: Tor reaches the private network; the built-in bridges stay the
  // public ones, so the network's bridge is one of the user's own.
  TorSettingsWindow() { torNetwork = app.useTorNetworkWithPublicBridges(); }

  void SetUp() override {
    if (!torNetwork) GTEST_SKIP() << "the private Tor network is not up (fixture tor-network)";
    ChatWithPeer::SetUp();
  }

  QString torText() { return app.text(QStringLiteral("networkTorStatusText")); }
  QStringList privacyLines() {
    app.click(QStringLiteral("privacyTabButton"));
    app.waitForObject(QStringLiteral("privacyTab"));
    QStringList lines;
    for (int i = 0; QObject* line = app.find("privacyNetworkLine" + QString::number(i)); ++i) {
      lines << line->property("text").toString();
    }
    return lines;
  }
  // Takes a text; sends it from the window and waits until the peer holds it, then has the peer
  // answer with it reversed and waits until the app holds the answer.
  void chatBothWays(const QString& text) {
    // Back in the main window, as a user is after the settings.
    focus(app, QStringLiteral("composerField"));
    app.type(QStringLiteral("composerField"), text);
    app.key(Qt::Key_Return);
    const std::string sent = text.toStdString();
    untilPeer([&](const Json& s) { return peerMessages(s, "in", sent) == 1; },
              "the peer holds the text", kTorBootstrap);
    const std::string answer(sent.rbegin(), sent.rend());
    peer->ok({{"cmd", "send"}, {"contact", peerContact}, {"text", answer}});
    app.waitUntil(
        [&] {
          for (const auto& message : contact()->sortedMessages()) {
            if (message->body() == answer) return true;
          }
          return false;
        },
        "the app holds the answer", kTorBootstrap);
  }

  bool torNetwork = false;
};

TEST_F(TorSettingsWindow, BuiltInTorThenOwnBridgesWhileTheChatGoesOn) {
  const QString bridgeLine = torNetworkBridgeLine();
  ASSERT_FALSE(bridgeLine.isEmpty());
  openSettings(app, Router::SettingsTab::Network);
  app.waitForObject(QStringLiteral("networkTab"));
  app.shot(QStringLiteral("network-direct"), QStringLiteral("networkTab"));

  app.click(QStringLiteral("routeChoice2"));
  static const QRegularExpression starting(QStringLiteral("^Connecting to Tor… (\\d{1,2})%$"));
  app.waitUntil([&] { return starting.match(torText()).hasMatch(); }, "Tor's bootstrap",
                kTorBootstrap);
  app.shot(QStringLiteral("tor-connecting"), QStringLiteral("networkTab"));
  app.waitUntil([&] { return torText() == QStringLiteral("Connected to Tor"); }, "Tor ready",
                kTorBootstrap);
  EXPECT_TRUE(app.find(QStringLiteral("torBridgeSettings")));
  app.shot(QStringLiteral("tor-connected"), QStringLiteral("networkTab"));

  QStringList lines = privacyLines();
  ASSERT_EQ(lines.size(), 3) << lines.join('\n').toStdString();
  EXPECT_TRUE(lines[0].startsWith("That you use Tor, when you're online"));
  EXPECT_TRUE(lines[1].startsWith("If being seen using Tor could put you at risk"));
  app.shot(QStringLiteral("privacy-tor"), QStringLiteral("privacyTab"));

  // Own bridges with nothing pasted yet: nothing is applied, and the screen says why and that
  // Tor still uses its public relays.
  app.click(QStringLiteral("networkTabButton"));
  choose(app, QStringLiteral("bridgeModePicker"), 3);
  app.waitUntil(
      [&] {
        return app.find(QStringLiteral("bridgeProblem")) &&
               app.text(QStringLiteral("bridgeProblem")) ==
                   "Paste at least one bridge line. " + TorBridgeModel::publicRelaysUntilUsed();
      },
      "the editor's problem");
  EXPECT_EQ(torText(), QStringLiteral("Connected to Tor"));
  app.shot(QStringLiteral("own-bridges-empty"), QStringLiteral("networkTab"));

  scrollTo(app, QStringLiteral("useBridgesButton"));
  focus(app, QStringLiteral("bridgeLinesEditor"));
  app.paste(QStringLiteral("bridgeLinesEditor"), bridgeLine);
  app.shot(QStringLiteral("own-bridges-pasted"), QStringLiteral("networkTab"));
  app.click(QStringLiteral("useBridgesButton"));
  app.waitUntil(
      [&] { return torText() == QStringLiteral("Connected to Tor through your bridges"); },
      "Tor through the pasted bridge", kTorBootstrap);
  EXPECT_FALSE(app.find(QStringLiteral("bridgeProblem")));
  EXPECT_EQ(QString::fromStdString(messenger()->settings.customBridges()), bridgeLine);
  app.shot(QStringLiteral("own-bridges-connected"), QStringLiteral("networkTab"));

  lines = privacyLines();
  ASSERT_EQ(lines.size(), 3) << lines.join('\n').toStdString();
  EXPECT_TRUE(lines[0].startsWith("What looks like random data to an unlisted address"));
  EXPECT_EQ(lines[1], "The bridge sees your IP address, but only Tor's encrypted traffic.");
  app.shot(QStringLiteral("privacy-bridges"), QStringLiteral("privacyTab"));

  chatBothWays(QStringLiteral("Through my own bridge"));
  app.shot(QStringLiteral("chat-through-tor"));
}

class NetworkSettingsWindow : public ::testing::Test {
 protected:
  void SetUp() override { RUVO_REQUIRE_WORLD(); }
  void TearDown() override { app.quit(); }

  void start(const AppHarness::Json& settings) {
    app.writeSettings(settings);
    app.start();
    app.waitForObject(QStringLiteral("contentView"));
    app.waitUntil([this] { return messenger() && messenger()->isRunning(); }, "the messenger runs");
    // An open invitation keeps the relays wanted.
    messenger()->createInvitation("Ana", 86400);
    openSettings(app, Router::SettingsTab::Network);
    app.waitForObject(QStringLiteral("networkTab"));
  }
  Messenger* messenger() { return app.app().app().startup().messenger(); }

  AppHarness app;
};

// The window's height is fixed: the field a choice brings in lies below the fold unless the
// page follows it.
TEST_F(NetworkSettingsWindow, ChoosingAProxyOrCustomDnsBringsItsFieldIntoView) {
  const World& world = World::instance();
  start({{"hasChosenPrivacy", true},
         {"relays", std::vector<std::string>{world.relay("relay1").url.toStdString()}}});
  app.shot(QStringLiteral("direct"), QStringLiteral("networkTab"));

  choose(app, QStringLiteral("dnsPicker"), 3);
  app.waitUntil([this] { return withinPage(app, QStringLiteral("dnsURLField")); },
                "the DNS URL field is in view");
  app.shot(QStringLiteral("custom-dns"), QStringLiteral("networkTab"));

  scrollTo(app, QStringLiteral("routeChoice1"));
  app.click(QStringLiteral("routeChoice1"));
  app.waitUntil([this] { return withinPage(app, QStringLiteral("socksHostField")); },
                "the proxy's host field is in view");
  EXPECT_TRUE(withinPage(app, QStringLiteral("socksPortField")));
  app.shot(QStringLiteral("socks"), QStringLiteral("networkTab"));
}

// Every prefix of the address typed is an address: none of them may get the relay connections.
TEST_F(NetworkSettingsWindow, TypingTheProxyHostReconnectsNothingUntilReturn) {
  const World& world = World::instance();
  start({{"hasChosenPrivacy", true},
         {"relays", std::vector<std::string>{world.relay("relay1").url.toStdString()}},
         {"proxyMode", "customSOCKS"},
         {"socksHost", "127.0.0.1"},
         {"socksPort", 1}});
  const ProxySetting before = ProxySetting::socks("127.0.0.1", 1, std::nullopt);
  app.waitUntil([&] { return messenger()->relays->proxy() == before; }, "the stored proxy");
  int proxyChanges = 0;
  QObject::connect(messenger()->relays.get(), &RelayPool::connectionStatesChanged,
                   [&] { proxyChanges += messenger()->relays->proxy() == before ? 0 : 1; });

  // relay1's own address, then one more digit: 127.0.0.2 passes on the way to 127.0.0.20.
  typeInto(app, QStringLiteral("socksHostField"), QStringLiteral("127.0.0.20"));
  app.shot(QStringLiteral("host-typed"), QStringLiteral("networkTab"));
  EXPECT_EQ(messenger()->relays->proxy(), before);
  EXPECT_EQ(messenger()->settings.socksHost(), "127.0.0.1");
  EXPECT_EQ(proxyChanges, 0);

  commit(app, QStringLiteral("socksHostField"));
  EXPECT_EQ(messenger()->settings.socksHost(), "127.0.0.20");
  EXPECT_EQ(messenger()->relays->proxy(), ProxySetting::socks("127.0.0.20", 1, std::nullopt));
  app.shot(QStringLiteral("host-committed"), QStringLiteral("networkTab"));
}

// Encrypted DNS with a URL that is not usable fails closed: the relay, whose name only the
// world's DNS-over-HTTPS server knows, is not looked up at all (no plain lookup, and the server
// sees nothing) and the field says why; once the URL is an https one, the lookup goes there.
TEST_F(NetworkSettingsWindow, AnUnusableDnsURLLooksNothingUpUntilItIsUsable) {
  const platform::dns::test::DohServer server;
  ASSERT_TRUE(server.problem.empty()) << server.problem;
  start({{"hasChosenPrivacy", true},
         {"relays", std::vector<std::string>{"wss://relay1.dohonly.example"}},
         {"proxyMode", "direct"},
         {"dnsMode", "custom"},
         {"customDNSURL", ""}});
  app.waitForObject(QStringLiteral("dnsURLProblem"));
  EXPECT_TRUE(messenger()->relays->proxy().isOffline());

  const QString plain = server.url().replace(QStringLiteral("https://"), QStringLiteral("http://"));
  typeInto(app, QStringLiteral("dnsURLField"), plain);
  commit(app, QStringLiteral("dnsURLField"));
  EXPECT_EQ(messenger()->settings.customDNSURL(), plain.toStdString());
  EXPECT_TRUE(app.find(QStringLiteral("dnsURLProblem")));
  EXPECT_TRUE(messenger()->relays->proxy().isOffline());
  EXPECT_EQ(messenger()->relays->connectedCount(), 0);
  app.shot(QStringLiteral("dns-unusable"), QStringLiteral("networkTab"));
  EXPECT_FALSE(server.logged(QStringLiteral("relay1.dohonly.example. A")));

  typeInto(app, QStringLiteral("dnsURLField"), server.url());
  commit(app, QStringLiteral("dnsURLField"));
  app.waitUntil([&] { return messenger()->relays->connectedCount() == 1; }, "the relay connects",
                60s);
  EXPECT_FALSE(app.find(QStringLiteral("dnsURLProblem")));
  EXPECT_TRUE(server.logged(QStringLiteral("relay1.dohonly.example. A")));
  app.shot(QStringLiteral("dns-usable"), QStringLiteral("networkTab"));
}

}  // namespace
}  // namespace ruvo::test
