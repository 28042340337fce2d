// The relay tab in the real settings window with the world's servers: a relay and a file server
// of the user's own are added and one of each of the world's removed; "Check Now" checks them
// all, the world's servers read "Working · checked …", and the added ones, which have no server
// behind them, show their failure.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <deque>

#include "messenger/Messenger.hpp"
#include "ui/common/AppContext.hpp"
#include "ui/common/Router.hpp"
#include "ui/window/AppHarness.hpp"
#include "world/World.hpp"

namespace ruvo::test {
namespace {

using namespace std::chrono_literals;

// Drives the settings window with real input events and reads results from its item tree, looking
// items up by objectName. Helpers share the window pointer that openRelaysTab stores, so a test
// must start the app and call openRelaysTab before any of them. Lookups wait for the item to
// appear, and so text and click can directly follow a step that rebuilds the list.
class RelaysWindow : public ::testing::Test {
 protected:
  void SetUp() override { RUVO_REQUIRE_WORLD(); }
  // GoogleTest runs TearDown even when SetUp ends in a skip or a fatal failure, so quit can be
  // reached with the app never started.
  void TearDown() override { app.quit(); }

  // Takes nothing; opens the settings window on the relay tab.
  void openRelaysTab() {
    // The context is read through a static accessor, so the app must already be running here.
    Router& router = *AppContext::current()->router();
    router.setSettingsTab(Router::SettingsTab::Relays);
    router.showSettings();
    settings = qobject_cast<QQuickWindow*>(app.waitForObject(QStringLiteral("settingsWindow")));
    ASSERT_NE(settings, nullptr);
    // The result is dropped: the call is here to wait until the tab's content is visible.
    item(QStringLiteral("relaysTab"));
  }
  // Takes an objectName; waits for the visible item of that name in the settings window.
  QQuickItem* item(const QString& name) {
    QQuickItem* found = nullptr;
    // Each poll walks the tree afresh, breadth first from the content item, so items created
    // between polls are seen. Of several visible items with the same name, the one nearest the
    // root wins. An item inside a hidden parent does not count as visible and is passed over.
    app.waitUntil(
        [&] {
          std::deque<QQuickItem*> queue{settings->contentItem()};
          while (!queue.empty() && !found) {
            QQuickItem* next = queue.front();
            queue.pop_front();
            if (next->objectName() == name && next->isVisible()) found = next;
            for (QQuickItem* child : next->childItems()) queue.push_back(child);
          }
          return found != nullptr;
        },
        "nothing named " + name.toStdString() + " in the settings window");
    return found;
  }
  QString text(const QString& name) { return item(name)->property("text").toString(); }
  // Waits for the item to be enabled, since a disabled one would ignore the press. The click lands
  // on the item's centre in window coordinates; nothing here scrolls, so that point must lie
  // inside the window.
  void click(const QString& name) {
    QQuickItem* target = item(name);
    app.waitUntil([&] { return target->isEnabled(); }, name.toStdString() + " stays disabled");
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(settings, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }
  // Sends one key click per UTF-16 unit, carried as the event's text with no real key code. The
  // field is not cleared first, so the typed text joins whatever it already holds.
  void type(const QString& name, const QString& typed) {
    QQuickItem* field = item(name);
    field->forceActiveFocus();
    for (const QChar character : typed) {
      QTest::sendKeyEvent(QTest::Click, settings, Qt::Key_unknown, QString(character),
                          Qt::NoModifier);
    }
  }
  void shot(const QString& step) { settings->grabWindow().save(app.shot(step)); }
  // Builds names from prefix and row: "relay" with 2 rows reads relayUrl0, then relayUrl1. Rows
  // beyond the requested count go unnoticed.
  QStringList listed(const char* prefix, int rows) {
    QStringList out;
    for (int row = 0; row < rows; ++row)
      out << text(QStringLiteral("%1Url%2").arg(prefix).arg(row));
    return out;
  }

  AppHarness app;
  // Not owned here; null until openRelaysTab finds the window.
  QQuickWindow* settings = nullptr;
};

TEST_F(RelaysWindow, AddRemoveAndCheckNowWithTheWorldsServers) {
  const World& world = World::instance();
  const QString relay1 = world.relay("relay1").url;
  const QString files1 = world.fileServer("files1").url;
  ASSERT_GE(world.spareHosts().size(), 2);
  // Names that resolve in the world with no server behind them.
  const QString deadRelay = "wss://" + world.spareHosts()[0];
  const QString deadFiles = "https://" + world.spareHosts()[1];
  app.writeSettings({{"hasChosenPrivacy", true}});
  app.start();
  app.waitForObject(QStringLiteral("contentView"));
  openRelaysTab();
  EXPECT_EQ(listed("relay", 2), (QStringList{relay1, world.relay("relay2").url}));
  shot(QStringLiteral("relays-tab"));

  // The leading spaces are deliberate: the row awaited next must show the address without them.
  type(QStringLiteral("newRelayField"), "  " + deadRelay);
  click(QStringLiteral("addRelayButton"));
  // Rows count from 0 and the world's relays hold 0 and 1, so the new one appears as row 2.
  app.waitUntil([&] { return text(QStringLiteral("relayUrl2")) == deadRelay; },
                "the relay is added");
  EXPECT_EQ(text(QStringLiteral("newRelayField")), QString());
  type(QStringLiteral("newFileServerField"), deadFiles);
  click(QStringLiteral("addFileServerButton"));
  app.waitUntil([&] { return text(QStringLiteral("fileServerUrl2")) == deadFiles; },
                "the file server is added");
  // Removing row 1 moves the added entry up from row 2 to row 1, which the next two waits look
  // for.
  click(QStringLiteral("relayRemove1"));
  click(QStringLiteral("fileServerRemove1"));
  app.waitUntil([&] { return text(QStringLiteral("relayUrl1")) == deadRelay; },
                "the second world relay is removed");
  app.waitUntil([&] { return text(QStringLiteral("fileServerUrl1")) == deadFiles; },
                "the second world file server is removed");
  Messenger& messenger = *AppContext::current()->messenger();
  // The saved lists must match the screen in content and order, with the world's first server
  // ahead of the added one.
  EXPECT_EQ(messenger.settings.relays(),
            (std::vector<std::string>{relay1.toStdString(), deadRelay.toStdString()}));
  EXPECT_EQ(messenger.settings.fileServers(),
            (std::vector<std::string>{files1.toStdString(), deadFiles.toStdString()}));
  shot(QStringLiteral("edited"));

  // Any check the app started on its own ends first; then "Check Now" runs one.
  app.waitUntil([&] { return !messenger.isCheckingRelays(); }, "a running check ends", 180s);
  click(QStringLiteral("checkNowButton"));
  // The start has to be seen before the end is awaited; otherwise the later wait could pass at
  // once, before the check had begun.
  app.waitUntil([&] { return messenger.isCheckingRelays(); }, "the check starts");
  EXPECT_EQ(text(QStringLiteral("checkNowButton")), QStringLiteral("Checking…"));
  EXPECT_FALSE(item(QStringLiteral("checkNowButton"))->isEnabled());
  shot(QStringLiteral("checking"));
  app.waitUntil([&] { return !messenger.isCheckingRelays(); }, "the check ends", 180s);

  const QString working = QStringLiteral("Working · checked ");
  EXPECT_TRUE(text(QStringLiteral("relayStatus0")).startsWith(working))
      << text(QStringLiteral("relayStatus0")).toStdString();
  EXPECT_TRUE(text(QStringLiteral("fileServerStatus0")).startsWith(working))
      << text(QStringLiteral("fileServerStatus0")).toStdString();
  // Row 1 is now the added relay with no server behind it; its status must also end with the note
  // that it stays listed.
  const QString relayFailure = text(QStringLiteral("relayStatus1"));
  EXPECT_TRUE(relayFailure.startsWith(QStringLiteral("Failing "))) << relayFailure.toStdString();
  EXPECT_TRUE(relayFailure.endsWith(QStringLiteral(" (added by you; not removed automatically)")))
      << relayFailure.toStdString();
  const QString fileFailure = text(QStringLiteral("fileServerStatus1"));
  EXPECT_TRUE(fileFailure.startsWith(QStringLiteral("Failing "))) << fileFailure.toStdString();
  EXPECT_EQ(text(QStringLiteral("checkNowButton")), QStringLiteral("Check Now"));
  shot(QStringLiteral("checked"));
}

}  // namespace
}  // namespace ruvo::test
