// The main window as a user meets it: chats made with ruvo-headless peers through the world's
// relays fill the list (names, previews, badge, timer), the relay status counts the world's relays
// on the direct route, the "New Chat" menu opens the accept sheet, and the window keeps its
// minimum size when the desktop asks for less.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QDBusInterface>
#include <QKeySequence>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <deque>

#include "e2e/HeadlessProcess.hpp"
#include "messenger/Messenger.hpp"
#include "model/Contact.hpp"
#include "model/StorageKey.hpp"
#include "store/AppLock.hpp"
#include "store/VaultCore.hpp"
#include "ui/common/AppContext.hpp"
#include "ui/common/DesktopTexts.hpp"
#include "ui/common/DialogService.hpp"
#include "ui/common/Router.hpp"
#include "ui/conversation/MainWindowModel.hpp"
#include "ui/window/AppHarness.hpp"
#include "world/World.hpp"

namespace ruvo::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr double kStep = 60;  // seconds a peer may take for one step through the relays

std::vector<std::string> worldRelays() {
  const World& world = World::instance();
  return {world.relay("relay1").url.toStdString(), world.relay("relay2").url.toStdString()};
}

// Takes an item and a name; returns the first visible item of that name below it, or null.
QQuickItem* childNamed(QQuickItem* root, const QString& name) {
  std::deque<QQuickItem*> queue{root};
  while (!queue.empty()) {
    QQuickItem* next = queue.front();
    queue.pop_front();
    if (next != root && next->objectName() == name && next->isVisible()) return next;
    for (QQuickItem* child : next->childItems()) queue.push_back(child);
  }
  return nullptr;
}

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    RUVO_REQUIRE_WORLD();
    // The models seal and open with the vault's storage key, as ruvo-headless arranges it; the
    // app's start-up does not install this provider yet.
    StorageKey::install([] { return VaultCore::shared().storageKey(); });
  }
  void TearDown() override {
    app.quit();
    StorageKey::install({});
  }

  void startApp() {
    app.writeSettings({{"hasChosenPrivacy", true}});
    app.start();
    app.waitForObject(QStringLiteral("contentView"));
  }
  Messenger& messenger() {
    Messenger* found = app.app().app().startup().messenger();
    if (!found) throw std::runtime_error("the app has no messenger");
    return *found;
  }
  // Takes a chat id and a part of its row; returns that part's text ("" when it is hidden).
  QString rowText(const QString& id, const QString& part) {
    auto* row = qobject_cast<QQuickItem*>(app.find("chatRow-" + id));
    QQuickItem* item = row ? childNamed(row, part) : nullptr;
    return item ? item->property("text").toString() : QString();
  }
  bool rowShows(const QString& id, const QString& part) {
    auto* row = qobject_cast<QQuickItem*>(app.find("chatRow-" + id));
    return row && childNamed(row, part);
  }
  // Takes a peer; it invites, the app takes the invitation as its sheet would, and the app waits
  // until the chat is connected (the peer's answer to the app's hello came back). The app's
  // event loop must run meanwhile: waits on a peer block it. Returns (the app's id of the peer,
  // the peer's id of the app).
  std::pair<QString, std::string> meet(HeadlessProcess& peer) {
    const Json invitation = peer.ok({{"cmd", "invite"}, {"name", ""}});
    const auto contact = messenger().acceptInvitation(invitation.at("link").get<std::string>(), "");
    app.waitUntil([&] { return contact->state() == ContactState::connected; },
                  peer.name() + " connected", std::chrono::seconds(static_cast<int>(kStep)));
    return {idText(contact->id()), invitation.at("contact").get<std::string>()};
  }

  QTemporaryDir dir;
  AppHarness app;
};

TEST_F(MainWindow, ChatsMadeThroughTheRelaysFillTheListWithTheirStatus) {
  startApp();
  app.shot(QStringLiteral("empty"));
  EXPECT_EQ(app.text(QStringLiteral("noChatsTitle")), QStringLiteral("No chats yet"));

  HeadlessProcess ana("Ana", dir.path() + "/ana");
  HeadlessProcess bo("Bo", dir.path() + "/bo");
  ana.begin("Ana", {{"relays", worldRelays()}});
  bo.begin("Bo", {{"relays", worldRelays()}});

  const auto anaMet = meet(ana);
  const auto boMet = meet(bo);
  const QString anaID = anaMet.first;
  const QString boID = boMet.first;
  ana.ok({{"cmd", "send"}, {"contact", anaMet.second}, {"text", "Hello from Ana"}});
  bo.ok({{"cmd", "timer"}, {"contact", boMet.second}, {"seconds", 300}});
  const QString cleoID = idText(messenger().createInvitation("Cleo", 86400)->id());

  app.waitUntil(
      [&] {
        return rowText(anaID, "chatRowName") == "Ana" &&
               rowText(anaID, "chatRowStatus") == "Hello from Ana" &&
               rowText(anaID, "chatRowBadgeText") == "1";
      },
      "Ana's text with its badge", 90s);
  app.waitUntil(
      [&] { return rowText(boID, "chatRowName") == "Bo" && rowShows(boID, "chatRowTimer"); },
      "Bo's timer", 90s);
  EXPECT_EQ(rowText(boID, "chatRowStatus"), QStringLiteral("Connected"));
  // Bo's code compared (the verification screen comes later): the mark follows the name.
  messenger().contactWithID(QUuid::fromString(boID))->setIsVerified(true);
  app.waitUntil([&] { return rowShows(boID, "chatRowVerified"); }, "Bo's verified mark");
  EXPECT_EQ(rowText(cleoID, "chatRowName"), QStringLiteral("Cleo"));
  EXPECT_EQ(rowText(cleoID, "chatRowStatus"), QStringLiteral("Waiting for invite to be used"));
  EXPECT_FALSE(rowShows(cleoID, "chatRowBadge"));
  EXPECT_FALSE(app.find(QStringLiteral("noChatsOverlay")));

  // The direct route: the world's relays, counted as they connect.
  const QRegularExpression counted(QStringLiteral("^([1-9]\\d*) of (\\d+) relays connected$"));
  app.waitUntil([&] { return counted.match(app.text("relayStatusText")).hasMatch(); },
                "connected relays", 60s);
  const auto match = counted.match(app.text(QStringLiteral("relayStatusText")));
  EXPECT_LE(match.captured(1).toInt(), match.captured(2).toInt());
  app.shot(QStringLiteral("three-chats"));

  app.click("chatRow-" + anaID);
  app.waitUntil([&] { return app.find("chatTitle") && app.text("chatTitle") == "Ana"; },
                "Ana's chat in the detail");
  app.waitUntil([&] { return app.find("chatMessage"); }, "Ana's message in the detail");
  EXPECT_EQ(app.text(QStringLiteral("chatMessage")), QStringLiteral("Hello from Ana"));
  app.shot(QStringLiteral("ana-selected"));

  ana.quit();
  bo.quit();
}

TEST_F(MainWindow, UseInviteLinkOpensTheNewChatSheetInItsAcceptMode) {
  startApp();
  app.click(QStringLiteral("newChatButton"));
  app.waitForObject(QStringLiteral("useInviteLinkItem"));
  app.shot(QStringLiteral("menu"));
  app.click(QStringLiteral("useInviteLinkItem"));
  QObject* model = app.waitForObject(QStringLiteral("mainWindowModel"));
  app.waitUntil(
      [&] {
        return model->property("newChatMode").toInt() ==
               static_cast<int>(MainWindowModel::NewChatMode::Accept);
      },
      "the accept mode");
  EXPECT_EQ(model->property("newChatLink").toString(), QString());
  QObject* sheet = app.waitForObject(QStringLiteral("newChatSheet"));
  app.waitUntil([&] { return sheet->property("opened").toBool(); }, "the sheet open");
  app.shot(QStringLiteral("accept-sheet"));
  app.key(Qt::Key_Escape);
  app.waitUntil([&] { return !sheet->property("opened").toBool(); }, "the sheet closed");
  EXPECT_EQ(model->property("newChatMode").toInt(),
            static_cast<int>(MainWindowModel::NewChatMode::None));
}

TEST_F(MainWindow, AfterARestoreTheReminderShowsOnceAndNotAtTheNextLaunch) {
  app.writeSettings({{"hasChosenPrivacy", true}, {"backupHadAppLock", true}});
  startApp();
  QObject* sheet = app.waitForObject(QStringLiteral("restoreReminderSheet"));
  app.waitUntil([&] { return sheet->property("opened").toBool(); }, "the reminder");
  EXPECT_EQ(app.text(QStringLiteral("reminderText")), MainWindowModel::reminderText());
  app.shot(QStringLiteral("reminder"));
  app.click(QStringLiteral("reminderNotNow"));
  app.waitUntil([&] { return !sheet->property("opened").toBool(); }, "the reminder closed");

  app.quit();
  app.start();
  app.waitForObject(QStringLiteral("contentView"));
  QObject* again = app.waitForObject(QStringLiteral("mainWindowModel"));
  EXPECT_FALSE(again->property("restoreReminder").toBool());
  app.shot(QStringLiteral("next-launch"));
}

TEST_F(MainWindow, TheDesktopCannotMakeTheWindowSmallerThanItsMinimum) {
  startApp();
  const QString window = QString::number(app.window().winId());
  // --sync waits for the window manager's answer; a window that does not change at all would
  // leave it waiting, hence the bound on the wait.
  QProcess resize;
  resize.start(QStringLiteral("xdotool"), {QStringLiteral("windowsize"), QStringLiteral("--sync"),
                                           window, QStringLiteral("600"), QStringLiteral("400")});
  ASSERT_TRUE(resize.waitForStarted());
  resize.waitForFinished(20000);
  if (resize.state() != QProcess::NotRunning) resize.kill();

  QProcess info;
  info.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
  ASSERT_TRUE(info.waitForFinished(20000));
  const QString report = QString::fromLocal8Bit(info.readAllStandardOutput());
  const auto width = QRegularExpression(QStringLiteral("Width: (\\d+)")).match(report);
  const auto height = QRegularExpression(QStringLiteral("Height: (\\d+)")).match(report);
  ASSERT_TRUE(width.hasMatch() && height.hasMatch()) << report.toStdString();
  EXPECT_GE(width.captured(1).toInt(), 720);
  EXPECT_GE(height.captured(1).toInt(), 520);
  // The window itself follows what the desktop settled on.
  app.waitUntil([&] { return app.window().width() == width.captured(1).toInt(); },
                "the window at the desktop's width");
  EXPECT_GE(app.window().height(), 520);
  app.shot(QStringLiteral("smallest"));
}

// Takes an accessibility node; adds the objectNames of it and of all it holds, as a screen reader
// walks the tree down from the window.
void collectReachable(QAccessibleInterface* node, QStringList& names) {
  if (!node) return;
  if (QObject* object = node->object(); object && !object->objectName().isEmpty()) {
    names << object->objectName();
  }
  for (int i = 0; i < node->childCount(); ++i) collectReachable(node->child(i), names);
}

// While a sheet is open, a screen reader reaches the sheet and not the window behind it; an alert
// over the sheet hides the sheet too, until it is answered; all comes back when the sheet closes.
TEST_F(MainWindow, AScreenReaderReachesOnlyTheOpenSheetOrAlertAndThenTheWindowAgain) {
  startApp();
  // A screen reader starting: the desktop's accessibility bus comes up and the app joins it.
  qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
  QDBusInterface(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                 QStringLiteral("org.a11y.Bus"))
      .call(QStringLiteral("GetAddress"));
  app.waitUntil([] { return QAccessible::isActive(); }, "the app on the accessibility bus");
  const auto reaches = [&](const QString& name) {
    QStringList names;
    collectReachable(QAccessible::queryAccessibleInterface(&app.window()), names);
    return names.contains(name);
  };
  const QString behind = QStringLiteral("newChatButton");
  const QString inSheet = QStringLiteral("createInviteButton");
  const QString inAlert = QStringLiteral("alertButton0");
  app.waitUntil([&] { return reaches(behind) && reaches(QStringLiteral("menuBar")); },
                "the window's controls reachable");

  app.click(behind);
  app.waitForObject(QStringLiteral("createInviteLinkItem"));
  app.click(QStringLiteral("createInviteLinkItem"));
  QObject* sheet = app.waitForObject(QStringLiteral("newChatSheet"));
  app.waitUntil([&] { return sheet->property("opened").toBool(); }, "the sheet open");
  app.waitUntil([&] { return reaches(inSheet) && !reaches(behind); }, "only the sheet reachable");
  app.shot(QStringLiteral("sheet"));

  DialogService::Alert alert;
  alert.title = QStringLiteral("Alert");
  alert.text = QStringLiteral("Over the sheet");
  alert.buttons = {QStringLiteral("OK")};
  AppContext::current()->dialogs()->alert(alert, [](std::optional<int>) {});
  app.waitUntil([&] { return reaches(inAlert) && !reaches(inSheet) && !reaches(behind); },
                "only the alert reachable");
  app.shot(QStringLiteral("alert-over-sheet"));
  app.click(inAlert);
  app.waitUntil([&] { return reaches(inSheet) && !reaches(inAlert) && !reaches(behind); },
                "the sheet reachable again");

  app.key(Qt::Key_Escape);
  app.waitUntil([&] { return !sheet->property("opened").toBool(); }, "the sheet closed");
  app.waitUntil([&] { return reaches(behind) && !reaches(inSheet); }, "the window reachable again");
  app.shot(QStringLiteral("closed"));

  // A sheet that goes with its view while open (the app locks) leaves nothing hidden behind.
  const QString menuBar = QStringLiteral("menuBar");
  app.click(behind);
  app.waitForObject(QStringLiteral("createInviteLinkItem"));
  app.click(QStringLiteral("createInviteLinkItem"));
  app.waitUntil([&] { return reaches(inSheet) && !reaches(menuBar); }, "the sheet open again");
  VaultCore::shared().setPassphrase("correct horse battery");
  app.app().app().appLock().refresh();
  const QKeySequence lock(QString::fromLatin1(DesktopTexts::lockShortcut));
  app.key(static_cast<Qt::Key>(lock[0].key()), lock[0].keyboardModifiers());
  app.waitForObject(QStringLiteral("lockView"));
  app.waitUntil([&] { return reaches(QStringLiteral("passphraseField")) && reaches(menuBar); },
                "the lock screen and the menu bar reachable");
  app.shot(QStringLiteral("locked"));
}
}  // namespace
}  // namespace ruvo::test
