#include "platform/system/ClockChangeWatch.hpp"

#include <sys/timerfd.h>
#include <unistd.h>

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdint>

namespace ruvo::platform {

namespace {
const QString timedateService = QStringLiteral("org.freedesktop.timedate1");
}  // namespace

ClockChangeWatch::ClockChangeWatch(QDBusConnection systemBus, QString zoneFile,
                                   NextDayStart nextDayStart, QObject* parent)
    : QObject(parent),
      nextDayStart_(nextDayStart ? std::move(nextDayStart) : NextDayStart(&nextLocalMidnight)),
      zoneFile_(std::move(zoneFile)) {
  timer_ = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  if (timer_ >= 0) {
    notifier_ = new QSocketNotifier(timer_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &ClockChangeWatch::onTimerReadable);
    arm();
  }
  systemBus.connect(timedateService, QStringLiteral("/org/freedesktop/timedate1"),
                    QStringLiteral("org.freedesktop.DBus.Properties"),
                    QStringLiteral("PropertiesChanged"), this,
                    SLOT(onTimezoneProperties(QString, QVariantMap, QStringList)));
  if (!zoneFile_.isEmpty()) {
    zoneWatch_ = new QFileSystemWatcher(this);
    // The file itself for rewrites in place, its folder for a link or file put in its place.
    zoneWatch_->addPath(zoneFile_);
    zoneWatch_->addPath(QFileInfo(zoneFile_).absolutePath());
    connect(zoneWatch_, &QFileSystemWatcher::fileChanged, this,
            &ClockChangeWatch::onZoneFileChanged);
    connect(zoneWatch_, &QFileSystemWatcher::directoryChanged, this, [this] {
      // Only a change of the zone file counts; the folder holds other files too.
      if (!zoneWatch_->files().contains(zoneFile_) && QFileInfo::exists(zoneFile_)) {
        onZoneFileChanged();
      }
    });
  }
}

ClockChangeWatch::~ClockChangeWatch() {
  if (timer_ >= 0) ::close(timer_);
}

ClockChangeWatch* ClockChangeWatch::forSystem(QObject* parent) {
  return new ClockChangeWatch(QDBusConnection::systemBus(), QStringLiteral("/etc/localtime"), {},
                              parent);
}

std::time_t ClockChangeWatch::nextLocalMidnight(std::time_t now) {
  ::tzset();
  std::tm local{};
  ::localtime_r(&now, &local);
  local.tm_mday += 1;
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  local.tm_isdst = -1;
  // mktime normalises the day past the month's end and finds the zone's offset at that moment.
  return std::mktime(&local);
}

void ClockChangeWatch::arm() {
  itimerspec when{};
  when.it_value.tv_sec = nextDayStart_(std::time(nullptr));
  // Absolute on the wall clock, and cancelled when that clock is set.
  ::timerfd_settime(timer_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &when, nullptr);
}

void ClockChangeWatch::onTimerReadable() {
  std::uint64_t expirations = 0;
  const ssize_t got = ::read(timer_, &expirations, sizeof expirations);
  const bool cancelled = got < 0 && errno == ECANCELED;
  if (got < 0 && !cancelled) return;  // nothing to read after all
  // The next day start is reckoned afresh from the time as it now is.
  arm();
  if (cancelled) {
    emit clockSet();
  } else {
    emit dayBegan();
  }
}

void ClockChangeWatch::onZoneFileChanged() {
  // A file replaced by renaming drops out of the watch: watch the new one.
  if (!zoneWatch_->files().contains(zoneFile_) && QFileInfo::exists(zoneFile_)) {
    zoneWatch_->addPath(zoneFile_);
  }
  // Midnight moves with the zone.
  if (timer_ >= 0) arm();
  emit zoneChanged();
}

void ClockChangeWatch::onTimezoneProperties(const QString& interface, const QVariantMap& changed,
                                            const QStringList& invalidated) {
  if (interface != timedateService) return;
  const QString zone = QStringLiteral("Timezone");
  if (!changed.contains(zone) && !invalidated.contains(zone)) return;
  if (timer_ >= 0) arm();
  emit zoneChanged();
}

}  // namespace ruvo::platform
