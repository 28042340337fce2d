// A fresh install as a user meets it: the first-run sheet asks how to connect before anything
// leaves the machine. Escape does not close it, and no relay or file server of the world is
// reached until a choice is made; then the built-in Tor (on the world's private Tor network)
// shows its progress and the relays it connected through, or the direct route connects the
// relays at once. The app reaches the world's servers through counting doors of the test's own
// (CountingForwarder), which only it knows.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <memory>
#include <numeric>
#include <set>
#include <vector>

#include "messenger/Messenger.hpp"
#include "relay/RelayPool.hpp"
#include "ui/window/AppHarness.hpp"
#include "ui/window/CountingForwarder.hpp"
#include "world/World.hpp"

namespace ruvo::test {
namespace {

using namespace std::chrono_literals;
using Forwarders = std::vector<std::unique_ptr<CountingForwarder>>;

// Tor's first bootstrap on the private network takes tens of seconds on a quiet machine and
// minutes on a busy one; the bound only ends a wait that never ends.
constexpr auto kTorBootstrap = 300s;
constexpr auto kConnect = 60s;

class FirstRunWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    RUVO_REQUIRE_WORLD();
    const World& world = World::instance();
    for (const char* name : {"relay1", "relay2"}) {
      relays.push_back(std::make_unique<CountingForwarder>(world.relay(name).url));
    }
    for (const char* name : {"files1", "files2"}) {
      fileServers.push_back(std::make_unique<CountingForwarder>(world.fileServer(name).url));
    }
    // A fresh data folder: nothing chosen yet.
    app.writeSettings({{"relays", urls(relays)}, {"fileServers", urls(fileServers)}});
  }
  void TearDown() override { app.quit(); }

  static std::vector<std::string> urls(const Forwarders& doors) {
    std::vector<std::string> all;
    for (const auto& door : doors) all.push_back(door->url().toStdString());
    return all;
  }
  static int connections(const Forwarders& doors) {
    return std::accumulate(doors.begin(), doors.end(), 0,
                           [](int sum, const auto& door) { return sum + door->connections(); });
  }

  Messenger* messenger() { return app.app().app().startup().messenger(); }
  // Takes nothing; returns the relays the messenger has its pool listen on or send to,
  // whether or not the pool may connect them yet.
  std::set<std::string> wantedRelays() {
    const RelayPool& pool = *messenger()->relays;
    std::set<std::string> wanted;
    for (const auto& entry :
         RelayPool::wantedRelays(pool.listeners, pool.sendTargets, ProxySetting::direct(), {})) {
      wanted.insert(entry.second.first);
    }
    return wanted;
  }
  bool sheetOpen() { return welcome && welcome->property("opened").toBool(); }
  // The page the sheet shows: the danger question or the choices.
  bool asksAboutDanger() { return app.find(QStringLiteral("welcomeDanger")) != nullptr; }

  // Starts the app and goes as far as a user can without choosing: the sheet stays over the
  // chats through Escape on both of its pages, and the messenger, which runs meanwhile and has
  // an open invite to listen for on both relays, reaches no relay and no file server.
  void startWithoutChoosing() {
    app.start();
    welcome = app.waitForObject(QStringLiteral("welcomeSheet"));
    app.waitUntil([&] { return sheetOpen(); }, "the first-run sheet");
    app.waitUntil([&] { return messenger() && messenger()->isRunning(); }, "the messenger runs");
    EXPECT_EQ(app.text(QStringLiteral("welcomeTitle")), QStringLiteral("Welcome to Ruvo"));
    // What a backup restored from this sheet would bring: a chat that wants the relays.
    messenger()->createInvitation("Ana", 86400);
    const std::vector<std::string> doors = urls(relays);
    const std::set<std::string> relayURLs(doors.begin(), doors.end());
    app.waitUntil([&] { return wantedRelays() == relayURLs; }, "the invite listened for");
    app.shot(QStringLiteral("welcome"));

    app.key(Qt::Key_Escape);
    EXPECT_TRUE(sheetOpen());
    EXPECT_FALSE(asksAboutDanger());
    app.click(QStringLiteral("maximumPrivacyCard"));
    app.waitUntil([&] { return asksAboutDanger(); }, "the danger question");
    app.key(Qt::Key_Escape);
    EXPECT_TRUE(sheetOpen());
    EXPECT_TRUE(asksAboutDanger());
    app.shot(QStringLiteral("danger-after-escape"));
    app.click(QStringLiteral("dangerBack"));
    app.waitUntil([&] { return !asksAboutDanger(); }, "the choices again");
    app.shot(QStringLiteral("choices-again"));

    EXPECT_TRUE(sheetOpen());
    EXPECT_FALSE(messenger()->settings.hasChosenPrivacy());
    EXPECT_EQ(connections(relays), 0);
    EXPECT_EQ(connections(fileServers), 0);
  }

  // Waits until the relay line counts at least one of the world's two relays connected.
  void waitForConnectedRelays(std::chrono::milliseconds patience) {
    static const QRegularExpression counted(QStringLiteral("^[1-9]\\d* of 2 relays connected$"));
    app.waitUntil([&] { return counted.match(app.text("relayStatusText")).hasMatch(); },
                  "connected relays", patience);
  }

  AppHarness app;
  Forwarders relays;
  Forwarders fileServers;
  QObject* welcome = nullptr;
};

TEST_F(FirstRunWindow, ChoosingTorShowsItsBootstrapThenTheRelaysItConnected) {
  if (!app.useTorNetwork())
    GTEST_SKIP() << "the private Tor network is not up (fixture tor-network)";
  startWithoutChoosing();

  app.click(QStringLiteral("maximumPrivacyCard"));
  app.waitUntil([&] { return asksAboutDanger(); }, "the danger question");
  EXPECT_EQ(connections(relays), 0);
  app.click(QStringLiteral("dangerNo"));
  app.waitUntil([&] { return !sheetOpen(); }, "the sheet closes");
  EXPECT_EQ(messenger()->settings.proxyMode(), AppSettings::ProxyMode::builtInTor);

  // Part way through the bootstrap, the bar and the text tell the same progress.
  static const QRegularExpression starting(QStringLiteral("^Connecting to Tor… ([1-9]\\d?)%$"));
  app.waitUntil(
      [&] {
        return app.find(QStringLiteral("torStatusRow")) &&
               starting.match(app.text(QStringLiteral("torStatusText"))).hasMatch();
      },
      "Tor's bootstrap in the Tor row", kTorBootstrap);
  const int percent = starting.match(app.text(QStringLiteral("torStatusText"))).captured(1).toInt();
  QObject* bar = app.find(QStringLiteral("torProgress"));
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->property("value").toDouble(), percent);
  app.shot(QStringLiteral("tor-bootstrap"));

  app.waitUntil([&] { return app.text("torStatusText") == "Connected to Tor"; }, "Tor ready",
                kTorBootstrap);
  waitForConnectedRelays(kTorBootstrap);
  EXPECT_FALSE(app.find(QStringLiteral("torProgress")));
  EXPECT_GE(connections(relays), 1);
  app.shot(QStringLiteral("tor-relays-connected"));
}

TEST_F(FirstRunWindow, ChoosingStandardConnectsTheRelaysDirectly) {
  startWithoutChoosing();

  app.click(QStringLiteral("standardCard"));
  app.waitUntil([&] { return !sheetOpen(); }, "the sheet closes");
  EXPECT_EQ(messenger()->settings.proxyMode(), AppSettings::ProxyMode::direct);
  waitForConnectedRelays(kConnect);
  EXPECT_FALSE(app.find(QStringLiteral("torStatusRow")));
  EXPECT_GE(connections(relays), 1);
  app.shot(QStringLiteral("direct-relays-connected"));
}

}  // namespace
}  // namespace ruvo::test
