#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <ctime>
#include <functional>

class QFileSystemWatcher;
class QSocketNotifier;

namespace ruvo::platform {

// Tells when the date shown to the user may have jumped: the wall clock was set, a new local day
// began, or the time zone changed (timedate1's Timezone property, or the zone file rewritten).
// One timer descriptor on the wall clock serves the first two: armed at the next local midnight
// and cancelled by the kernel whenever the clock is set. Every event is told once, as it comes.
// Lives on the thread that made it (which needs an event loop).
class ClockChangeWatch : public QObject {
  Q_OBJECT

 public:
  // Takes a wall time; returns the next local midnight after it.
  using NextDayStart = std::function<std::time_t(std::time_t now)>;

  // Takes the system bus (timedate1), the zone file to watch (empty: none) and, for tests, when
  // the next day begins (default: local midnight by the C library's zone).
  explicit ClockChangeWatch(QDBusConnection systemBus,
                            QString zoneFile = QStringLiteral("/etc/localtime"),
                            NextDayStart nextDayStart = {}, QObject* parent = nullptr);
  ~ClockChangeWatch() override;

  // The watch of the real system bus and zone file.
  static ClockChangeWatch* forSystem(QObject* parent = nullptr);

  // Takes a wall time; returns the next local midnight after it in the process's zone (read
  // afresh from the environment and the zone file).
  static std::time_t nextLocalMidnight(std::time_t now);

 signals:
  void clockSet();
  void dayBegan();
  void zoneChanged();

 private slots:
  void onTimezoneProperties(const QString& interface, const QVariantMap& changed,
                            const QStringList& invalidated);

 private:
  void arm();
  void onTimerReadable();
  void onZoneFileChanged();

  NextDayStart nextDayStart_;
  int timer_ = -1;
  QSocketNotifier* notifier_ = nullptr;
  QFileSystemWatcher* zoneWatch_ = nullptr;
  QString zoneFile_;
};

}  // namespace ruvo::platform
