// The one signal that the date may have jumped: every source signal, from any thread, becomes
// one change on the GUI thread, none replayed to later subscribers; and its system sources: a new
// day, the zone file, timedate1's zone and logind's wake, the last two from dbusmock's templates
// on a bus of the test's own.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QThread>
#include <cerrno>
#include <ctime>
#include <functional>

#include <sys/timerfd.h>
#include <unistd.h>

#include "platform/system/ClockChangeWatch.hpp"
#include "platform/system/SessionSignals.hpp"
#include "ui/DBusMock.hpp"
#include "ui/common/ClockChanges.hpp"
#include "ui/unit/AppTestSupport.hpp"

namespace ruvo::test {
namespace {

// Counts a ClockChanges' signals and the threads they came on.
struct Subscriber {
  explicit Subscriber(ClockChanges& changes) {
    QObject::connect(&changes, &ClockChanges::changed, &context, [this] {
      ++count;
      onGuiThread = onGuiThread && QThread::currentThread() == qApp->thread();
    });
  }
  QObject context;
  int count = 0;
  bool onGuiThread = true;
};

TEST(ClockChanges, EachSourceSignalFromAnyThreadIsOneChangeOnTheGuiThreadAndNoneIsReplayed) {
  ClockChanges changes;
  // Any signal serves as a source; a changed object name is one at hand.
  QObject here;
  QThread worker;
  auto* there = new QObject;
  there->moveToThread(&worker);
  QObject::connect(&worker, &QThread::finished, there, &QObject::deleteLater);
  worker.start();
  changes.listen(&here, &QObject::objectNameChanged);
  changes.listen(there, &QObject::objectNameChanged);
  Subscriber early(changes);

  here.setObjectName("midnight");
  here.setObjectName("clock set");
  EXPECT_EQ(early.count, 2);
  QMetaObject::invokeMethod(there, [there] { there->setObjectName("woke"); });
  QMetaObject::invokeMethod(there, [there] { there->setObjectName("zone"); });
  EXPECT_TRUE(eventually([&] { return early.count == 4; })) << early.count;
  EXPECT_TRUE(early.onGuiThread);

  // A subscriber hears only what comes after it subscribed.
  Subscriber late(changes);
  QCoreApplication::processEvents();
  EXPECT_EQ(late.count, 0);
  here.setObjectName("again");
  EXPECT_EQ(late.count, 1);
  EXPECT_EQ(early.count, 5);
  worker.quit();
  worker.wait();
}

TEST(ClockChangeWatch, ADayStartsAndTheZoneFileChangesInPlaceOrReplaced) {
  QTemporaryDir dir;
  const QString zoneFile = dir.filePath("localtime");
  auto write = [](const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
  };
  write(zoneFile, "TZif UTC");
  // Another program may set the machine's clock while the test runs, which the watch rightly
  // reports: a timer of the test's own, cancelled by the same sets, tells whether one happened.
  const int canary = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  ASSERT_GE(canary, 0);
  itimerspec farAway{};
  farAway.it_value.tv_sec = std::time(nullptr) + 365 * 86400;
  ::timerfd_settime(canary, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &farAway, nullptr);
  // The next day is made to begin a second from now, each time the watch asks.
  platform::ClockChangeWatch watch(QDBusConnection(QString()), zoneFile,
                                   [](std::time_t now) { return now + 1; });
  int days = 0;
  int zones = 0;
  int clockSets = 0;
  QObject::connect(&watch, &platform::ClockChangeWatch::dayBegan, [&] { ++days; });
  QObject::connect(&watch, &platform::ClockChangeWatch::zoneChanged, [&] { ++zones; });
  QObject::connect(&watch, &platform::ClockChangeWatch::clockSet, [&] { ++clockSets; });

  // Re-armed after each day: a second one follows.
  EXPECT_TRUE(eventually([&] { return days >= 2; })) << days;

  write(zoneFile, "TZif Europe/Berlin");
  EXPECT_TRUE(eventually([&] { return zones >= 1; }));
  const int afterRewrite = zones;
  // Replaced as package tools do it: a new file renamed over the old one, then again.
  for (const QByteArray& zone : {QByteArray("TZif Asia/Tokyo"), QByteArray("TZif UTC")}) {
    const int before = zones;
    QSaveFile replacement(zoneFile);
    ASSERT_TRUE(replacement.open(QIODevice::WriteOnly));
    replacement.write(zone);
    ASSERT_TRUE(replacement.commit());
    EXPECT_TRUE(eventually([&] { return zones > before; })) << zone.toStdString();
  }
  EXPECT_GT(zones, afterRewrite);
  std::uint64_t expirations = 0;
  const bool clockWasSet =
      ::read(canary, &expirations, sizeof expirations) < 0 && errno == ECANCELED;
  ::close(canary);
  if (!clockWasSet) {
    EXPECT_EQ(clockSets, 0) << "a day or a zone was told as a clock set";
  }
}

TEST(ClockChangeWatch, NextLocalMidnightFollowsTheZone) {
  const QByteArray saved = qgetenv("TZ");
  // 5 March 2024, 23:30 UTC, which is already 6 March, 00:30 in Berlin.
  const std::time_t late = 1709681400;
  qputenv("TZ", "UTC");
  EXPECT_EQ(platform::ClockChangeWatch::nextLocalMidnight(late), 1709683200);
  qputenv("TZ", "Europe/Berlin");
  EXPECT_EQ(platform::ClockChangeWatch::nextLocalMidnight(late), 1709766000);
  // The night the clocks go forward has a day of 23 hours: 31 March 2024 in Berlin.
  EXPECT_EQ(platform::ClockChangeWatch::nextLocalMidnight(1711839600), 1711922400);
  if (saved.isNull()) {
    qunsetenv("TZ");
  } else {
    qputenv("TZ", saved);
  }
  ::tzset();
}

TEST(ClockChangeWatch, TimedateZoneChangesAndLogindWakingReachTheChanges) {
  // dbusmock's timedated and logind on a bus of the test's own, as the system bus.
  DBusMock system(DBusMock::As::systemBus, {{"timedated", {}}, {"logind", {}}},
                  "ruvo-test-mocked-system");
  ASSERT_TRUE(system.isUp({"org.freedesktop.timedate1", "org.freedesktop.login1"}))
      << "dbus-daemon and python3-dbusmock are needed";
  QDBusConnection bus = system.bus();
  platform::ClockChangeWatch watch(bus, QString());
  platform::SessionSignals session(bus, bus, "/org/freedesktop/login1/session/c1");
  ClockChanges changes;
  changes.listen(&watch, &platform::ClockChangeWatch::zoneChanged);
  changes.listen(&session, &platform::SessionSignals::woke);
  Subscriber subscriber(changes);

  QDBusMessage setZone =
      QDBusMessage::createMethodCall("org.freedesktop.timedate1", "/org/freedesktop/timedate1",
                                     "org.freedesktop.timedate1", "SetTimezone");
  setZone << QString("Europe/Berlin") << false;
  ASSERT_EQ(bus.call(setZone).type(), QDBusMessage::ReplyMessage);
  EXPECT_TRUE(eventually([&] { return subscriber.count == 1; })) << subscriber.count;

  auto prepareForSleep = [&](bool start) {
    ASSERT_TRUE(system.emitSignal("org.freedesktop.login1", "/org/freedesktop/login1",
                                  "org.freedesktop.login1.Manager", "PrepareForSleep", "b",
                                  {start}));
  };
  // Going to sleep is no change; waking is.
  prepareForSleep(true);
  prepareForSleep(false);
  EXPECT_TRUE(eventually([&] { return subscriber.count == 2; })) << subscriber.count;
  QCoreApplication::processEvents();
  EXPECT_EQ(subscriber.count, 2);
  EXPECT_TRUE(subscriber.onGuiThread);
}

}  // namespace
}  // namespace ruvo::test
