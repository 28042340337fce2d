// Message notifications against python3-dbusmock's notification daemon on a bus of the test's
// own: what Notify is given, that opening a chat closes only its notifications, that only clicks
// on this process's notifications open a chat, and that bodies are escaped only for a server that
// reads markup.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QUuid>
#include <set>

#include "app/Notifier.hpp"
#include "platform/notifications/DesktopNotifier.hpp"
#include "ui/DBusMock.hpp"
#include "ui/unit/AppTestSupport.hpp"

namespace ruvo::test {
namespace {

// Connects a real Notifier and DesktopNotifier to a mock notification daemon and watches both
// ends: the calls the daemon recorded and the list the notifier keeps in posted(). A post goes out
// as Notify, and the id the server answers with is what later clicks and closings refer to.
// Replies and signals come back over the bus, so the tests wait with eventually() before they read
// a result. A test first asserts isUp(), as nothing after it can work without the daemon.
const QString notificationsService = "org.freedesktop.Notifications";
const QString notificationsPath = "/org/freedesktop/Notifications";

// The notification daemon with the given capabilities, and a notifier talking to it.
struct NotifierRig {
  // The capabilities are separated by blanks and decide what the notifier may use: "body-markup"
  // makes it escape bodies and "sound" makes it ask for one.
  explicit NotifierRig(const QString& capabilities)
      : mock(DBusMock::As::sessionBus,
             {{"notification_daemon", QString(R"({"capabilities": "%1"})").arg(capabilities)}},
             "ruvo-test-notifications"),
        desktop(mock.bus()),
        notifier(desktop) {
    // Both callbacks write to one list, so a test sees their order as well as their number. They
    // hold this rig's address, so the rig must stay where it was made.
    notifier.activateWindow = [this] { events.push_back("activate"); };
    notifier.onOpenContact = [this](const QUuid& chat) {
      events.push_back("open " + chat.toString(QUuid::WithoutBraces).toStdString());
    };
  }
  bool isUp() const { return mock.isUp({notificationsService}); }
  std::vector<DBusMock::Call> calls(const QString& method) const {
    return mock.calls(notificationsService, notificationsPath, method);
  }
  // Reads the notifier's own list, not the daemon's: an id appears once the server has answered
  // and goes when the notification is closed.
  std::set<std::uint32_t> idsOf(const QUuid& chat) const {
    std::set<std::uint32_t> ids;
    for (const Notifier::Posted& posted : notifier.posted()) {
      if (posted.chat == chat) ids.insert(posted.id);
    }
    return ids;
  }
  // Plays the desktop's part by sending ActionInvoked with an id and the action's key, "default",
  // the same key that Notify offered. The service's name is passed twice because the interface has
  // the same name. The assertion ends this function alone, not the test that called it.
  void click(std::uint32_t id) {
    ASSERT_TRUE(mock.emitSignal(notificationsService, notificationsPath, notificationsService,
                                "ActionInvoked", "us",
                                {QVariant::fromValue(uint(id)), QString("default")}));
  }

  // The order matters: members are built from top to bottom, desktop needs the mock's bus and
  // notifier needs desktop. They are destroyed the other way round, so the bus outlives its users.
  DBusMock mock;
  platform::DesktopNotifier desktop;
  Notifier notifier;
  std::vector<std::string> events;
};

// Arrays and maps may arrive still packed as D-Bus arguments, which qdbus_cast unpacks.
QStringList stringsOf(const QVariant& value) { return qdbus_cast<QStringList>(value); }
QVariantMap mapOf(const QVariant& value) { return qdbus_cast<QVariantMap>(value); }

TEST(Notifier, PostsOneNotificationPerMessageAndOpeningAChatClosesOnlyItsOwn) {
  NotifierRig rig("body actions");
  ASSERT_TRUE(rig.isUp()) << "dbus-daemon and python3-dbusmock are needed";
  const QUuid alice = QUuid::createUuid();
  const QUuid bob = QUuid::createUuid();
  rig.notifier.post(alice, "Alice", "Hello");
  rig.notifier.post(alice, "Alice", "Are you there?");
  rig.notifier.post(bob, "Bob", "Hi");
  // An entry counts once its id has come, so three entries mean that all three calls were
  // answered.
  ASSERT_TRUE(eventually([&] { return rig.notifier.posted().size() == 3; }));

  const auto notifies = rig.calls("Notify");
  ASSERT_EQ(notifies.size(), 3u);
  const QVariantList& first = notifies[0].arguments;
  // Notify takes eight arguments: the program's name, the id to replace, an icon, the summary, the
  // body, the actions, the hints and the time to show it.
  ASSERT_EQ(first.size(), 8);
  EXPECT_EQ(first[0].toString(), "Ruvo");
  EXPECT_EQ(first[1].toUInt(), 0u) << "never replaces another";
  EXPECT_EQ(first[3].toString(), "Alice");
  EXPECT_EQ(first[4].toString(), "Hello");
  // Actions are a flat list of pairs, key then label; a click on the notification itself reports
  // the key "default".
  EXPECT_EQ(stringsOf(first[5]), QStringList({"default", "Open"}));
  const QVariantMap hints = mapOf(first[6]);
  EXPECT_EQ(hints.value("category").toString(), "im.received");
  EXPECT_EQ(hints.value("desktop-entry").toString(), "org.ruvo.Ruvo");
  EXPECT_FALSE(hints.contains("sound-name")) << "the server plays no sounds";
  // -1 leaves it to the server how long the notification is shown.
  EXPECT_EQ(first[7].toInt(), -1);

  // Each has a request id of its own, an upper-case UUID.
  std::set<QString> requests;
  for (const Notifier::Posted& posted : rig.notifier.posted()) {
    EXPECT_EQ(posted.request, posted.request.toUpper());
    EXPECT_FALSE(QUuid::fromString(posted.request).isNull());
    requests.insert(posted.request);
  }
  EXPECT_EQ(requests.size(), 3u);

  // Taken before anything is closed, since closing removes the entries from the list.
  const std::set<std::uint32_t> alices = rig.idsOf(alice);
  const std::set<std::uint32_t> bobs = rig.idsOf(bob);
  ASSERT_EQ(alices.size(), 2u);
  rig.notifier.clearDelivered(alice);
  ASSERT_TRUE(eventually([&] { return rig.calls("CloseNotification").size() == 2; }));
  std::set<std::uint32_t> closed;
  for (const auto& call : rig.calls("CloseNotification")) closed.insert(call.arguments[0].toUInt());
  // Compared as sets, as the order of the two closings does not matter.
  EXPECT_EQ(closed, alices);
  // The server's NotificationClosed prunes what is kept; Bob's stays.
  ASSERT_TRUE(eventually([&] { return rig.notifier.posted().size() == 1; }));
  EXPECT_EQ(rig.idsOf(bob), bobs);

  rig.notifier.closeAll();
  EXPECT_TRUE(eventually([&] { return rig.notifier.posted().empty(); }));
  // Alice's two from before and one for Bob: closeAll() does not close again what is already gone.
  EXPECT_EQ(rig.calls("CloseNotification").size(), 3u);
}

TEST(Notifier, OnlyAClickOnItsOwnNotificationActivatesAndOpensTheChat) {
  NotifierRig rig("body actions");
  ASSERT_TRUE(rig.isUp()) << "dbus-daemon and python3-dbusmock are needed";
  const QUuid chat = QUuid::createUuid();
  rig.notifier.post(chat, "Alice", "Hello");
  ASSERT_TRUE(eventually([&] { return rig.notifier.posted().size() == 1; }));
  const std::uint32_t ours = rig.notifier.posted().front().id;

  // Another program's notification: the desktop tells every client of its clicks.
  rig.click(ours + 1000);
  rig.click(ours);
  ASSERT_TRUE(eventually([&] { return !rig.events.empty(); }));
  QCoreApplication::processEvents();
  const std::vector<std::string> expected = {
      "activate", "open " + chat.toString(QUuid::WithoutBraces).toStdString()};
  EXPECT_EQ(rig.events, expected);

  // Without a callback the window still comes to the front.
  rig.notifier.onOpenContact = nullptr;
  rig.events.clear();
  // The same id works a second time: a click does not take the entry off the list, which happens
  // when the server reports the notification closed.
  rig.click(ours);
  EXPECT_TRUE(eventually([&] { return rig.events == std::vector<std::string>{"activate"}; }));
}

TEST(Notifier, AChatOpenedWhileItsNotificationIsOnItsWayClosesItWhenItsIdComes) {
  NotifierRig rig("body");
  ASSERT_TRUE(rig.isUp()) << "dbus-daemon and python3-dbusmock are needed";
  const QUuid chat = QUuid::createUuid();
  rig.notifier.post(chat, "Alice", "Hello");
  // Runs before the event loop has had a turn, so the server's answer is not in and there is no id
  // to close yet. The notifier has to remember the wish and send the closing when the id arrives.
  rig.notifier.clearDelivered(chat);
  ASSERT_TRUE(eventually([&] { return rig.calls("CloseNotification").size() == 1; }));
  EXPECT_TRUE(rig.notifier.posted().empty());
  // A later message of that chat is posted as usual.
  rig.notifier.post(chat, "Alice", "Again");
  // The remembered wish covers the notification that was on its way, not the chat: this one stays
  // posted.
  EXPECT_TRUE(eventually([&] { return rig.notifier.posted().size() == 1; }));
}

// The body as the server receives it, and whether a sound is asked for, by capabilities.
TEST(Notifier, BodiesAreEscapedOnlyForAServerThatReadsMarkupAndSoundOnlyWhenItPlaysThem) {
  struct Case {
    QString capabilities;
    QString body;
    bool sound;
  };
  const QString sent = "<b>x</b> & <img src=\"http://127.0.0.1/x.png\">";
  // Escaping replaces <, > and & but leaves the quotes as they are. Without body-markup the text
  // must go out unchanged, or the user would read "&lt;b&gt;" on the screen.
  const Case cases[] = {
      {"body", sent, false},
      {"body body-markup", "&lt;b&gt;x&lt;/b&gt; &amp; &lt;img src=\"http://127.0.0.1/x.png\"&gt;",
       false},
      {"body sound", sent, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capabilities.toStdString());
    // The capabilities are fixed when the daemon starts, so each case needs a rig of its own.
    NotifierRig rig(c.capabilities);
    ASSERT_TRUE(rig.isUp()) << "dbus-daemon and python3-dbusmock are needed";
    rig.notifier.post(QUuid::createUuid(), "<i>Eve</i>", sent);
    ASSERT_TRUE(eventually([&] { return rig.calls("Notify").size() == 1; }));
    const QVariantList arguments = rig.calls("Notify").front().arguments;
    EXPECT_EQ(arguments[4].toString(), c.body);
    // The summary is never markup.
    EXPECT_EQ(arguments[3].toString(), "<i>Eve</i>");
    const QVariantMap hints = mapOf(arguments[6]);
    EXPECT_EQ(hints.contains("sound-name"), c.sound);
    if (c.sound) {
      EXPECT_EQ(hints.value("sound-name").toString(), "message-new-instant");
    }
  }
}

}  // namespace
}  // namespace ruvo::test
