// Message notifications as a user meets them, with dbusmock's notification daemon on the test's
// session bus: a text from the peer while the window is in the background posts one notification
// with the previews setting's texts; a click on it opens that chat, which closes its
// notifications; a body with markup is escaped only for a server that reads markup.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <set>

#include "app/Notifier.hpp"
#include "messenger/AppSettings.hpp"
#include "ui/DBusMock.hpp"
#include "ui/window/ChatWithPeer.hpp"
#include "ui/window/DesktopSession.hpp"
#include "ui/window/SecondLaunch.hpp"

namespace ruvo::test {
namespace {

using namespace std::chrono_literals;

const QString notificationsService = "org.freedesktop.Notifications";
const QString notificationsPath = "/org/freedesktop/Notifications";

class NotificationWindow : public ChatWithPeer {
 protected:
  NotificationWindow() { leaveChatClosed = true; }

  void TearDown() override {
    if (other.state() != QProcess::NotRunning) {
      other.kill();
      other.waitForFinished(5000);
    }
    daemon.reset();
    ChatWithPeer::TearDown();
  }
  // Takes the daemon's capabilities; (re)starts dbusmock's notification daemon with them.
  void startDaemon(const QString& capabilities) {
    daemon.reset();
    daemon = std::make_unique<DBusMock>(
        DBusMock::As::currentSessionBus,
        std::vector<DBusMock::Template>{
            {"notification_daemon", QString(R"({"capabilities": "%1"})").arg(capabilities)}},
        QString());
    ASSERT_TRUE(daemon->isUp({notificationsService})) << "python3-dbusmock is needed";
  }
  // Another program's window takes the focus: Ruvo is in the background.
  void putInBackground() {
    other.start("xlogo", {});
    ASSERT_TRUE(other.waitForStarted(5000));
    app.waitUntil([] { return QGuiApplication::applicationState() != Qt::ApplicationActive; },
                  "another window has the focus");
  }
  std::vector<DBusMock::Call> notifies() const {
    return daemon->calls(notificationsService, notificationsPath, "Notify");
  }
  std::vector<DBusMock::Call> closes() const {
    return daemon->calls(notificationsService, notificationsPath, "CloseNotification");
  }
  void peerSends(const std::string& text) {
    peer->ok({{"cmd", "send"}, {"contact", peerContact}, {"text", text}});
  }
  Notifier& notifier() { return *app.app().app().notifier(); }

  std::unique_ptr<DBusMock> daemon;
  QProcess other;
};

TEST_F(NotificationWindow,
       ABackgroundTextIsNotifiedAndAClickOpensItsChatWhichClosesItsNotifications) {
  startDaemon("body body-markup actions");
  app.shot(QStringLiteral("met"));
  putInBackground();

  // Previews off (the default): only that something arrived.
  peerSends("Hello from Bo");
  app.waitUntil([&] { return notifies().size() == 1; }, "one notification", kStep);
  QVariantList arguments = notifies().back().arguments;
  EXPECT_EQ(arguments[3].toString(), "Ruvo");
  EXPECT_EQ(arguments[4].toString(), "New message");

  // Previews on: the chat's name and the text, escaped for this markup-reading server.
  messenger()->settings.setNotificationPreviews(true);
  peerSends("<b>bold</b> & more");
  app.waitUntil([&] { return notifies().size() == 2; }, "the second notification", kStep);
  arguments = notifies().back().arguments;
  EXPECT_EQ(arguments[3].toString(), "Bo");
  EXPECT_EQ(arguments[4].toString(), "&lt;b&gt;bold&lt;/b&gt; &amp; more");
  app.shot(QStringLiteral("in-background"));

  app.waitUntil([&] { return notifier().posted().size() == 2; }, "both ids kept");
  std::set<std::uint32_t> posted;
  for (const Notifier::Posted& one : notifier().posted()) posted.insert(one.id);

  // A click on another program's notification does nothing; on ours it opens the chat.
  ASSERT_TRUE(daemon->emitSignal(
      notificationsService, notificationsPath, notificationsService, "ActionInvoked", "us",
      {QVariant::fromValue(uint(*posted.rbegin() + 100)), QString("default")}));
  ASSERT_TRUE(daemon->emitSignal(
      notificationsService, notificationsPath, notificationsService, "ActionInvoked", "us",
      {QVariant::fromValue(uint(*posted.rbegin())), QString("default")}));
  app.waitForObject(QStringLiteral("composerField"));
  EXPECT_EQ(app.app().app().router().selectedContact(), QUuid(contactId));
  app.shot(QStringLiteral("opened-by-click"));

  // Opening the chat closed both of its notifications, and the daemon's answer pruned them.
  app.waitUntil([&] { return closes().size() == 2; }, "both notifications closed");
  std::set<std::uint32_t> closed;
  for (const auto& call : closes()) closed.insert(call.arguments[0].toUInt());
  EXPECT_EQ(closed, posted);
  app.waitUntil([&] { return notifier().posted().empty(); }, "nothing kept");
}

// The privacy settings promise notifications "even with its window closed": closing the window
// as the desktop does (the window manager's Alt+F4) leaves Ruvo running, a text is notified, and
// launching Ruvo again shows the window.
TEST_F(NotificationWindow, ClosingTheWindowKeepsRuvoRunningAndALaunchShowsItAgain) {
  startDaemon("body actions");
  const QString shots = QFileInfo(app.shot(QStringLiteral("before-closing"))).path();
  const QString window = QString::number(app.window().winId());
  DesktopSession::run("xdotool", {"windowactivate", "--sync", window});
  DesktopSession::run("xdotool", {"key", "alt+F4"});
  app.waitUntil([&] { return !app.window().isVisible(); }, "the window closed");
  // The whole screen: no window of Ruvo's is left on it.
  DesktopSession::shootScreen(shots + "/02-screen-with-the-window-closed.png");

  peerSends("Still there?");
  app.waitUntil([&] { return notifies().size() == 1; }, "a notification, window closed", kStep);
  EXPECT_EQ(notifies().back().arguments[4].toString(), "New message");

  EXPECT_EQ(launchRuvo({}).exitCode, 0);
  app.waitUntil([&] { return app.window().isVisible(); }, "the window shown again");
  app.settle(app.window());
  app.shot(QStringLiteral("shown-again"));
}

TEST_F(NotificationWindow, ABodyWithMarkupArrivesAsWrittenWhenTheServerReadsNoMarkup) {
  startDaemon("body actions");
  messenger()->settings.setNotificationPreviews(true);
  putInBackground();
  peerSends("<b>bold</b> & more");
  app.waitUntil([&] { return notifies().size() == 1; }, "one notification", kStep);
  EXPECT_EQ(notifies().back().arguments[4].toString(), "<b>bold</b> & more");
  app.shot(QStringLiteral("plain-server"));
}

}  // namespace
}  // namespace ruvo::test
