#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace ruvo {

// The process-wide activity log of a test host: how many events the relay pools published, how
// many incoming events the messenger accepted, Tor's status line and its recent phase changes,
// and the relay pools (held weakly) whose connections the test-host window counts. Disabled in a
// normal run, where it changes nothing and holds nothing. Main thread only.
class TestRunLog final : public QObject {
  Q_OBJECT
  Q_PROPERTY(qint64 eventsSent READ eventsSent WRITE setEventsSent NOTIFY eventsSentChanged)
  Q_PROPERTY(qint64 eventsReceived READ eventsReceived WRITE setEventsReceived NOTIFY
                 eventsReceivedChanged)

 public:
  using WallTime = std::chrono::system_clock::time_point;
  using SteadyTime = std::chrono::steady_clock::time_point;

  // One Tor phase change, identified by `id`.
  struct Event {
    QUuid id;
    WallTime time;
    QString text;
    bool operator==(const Event&) const = default;
  };
  // Takes nothing; returns a pool's (connected relays, relays it holds a connection to).
  using Counter = std::function<std::pair<int, int>()>;
  // A registered pool; null once the pool has been destroyed.
  struct WeakPool {
    QPointer<QObject> pool;
    Counter counts;
    bool isNull() const { return pool.isNull(); }
    QObject* data() const { return pool.data(); }
  };
  // Where Tor stands, and the bridges it uses (none: Tor without bridges).
  enum class TorStep { off, starting, ready, failed };
  enum class TorRoute { snowflake, obfs4, ownBridges };

  // The most phase changes kept.
  static constexpr std::size_t maxEvents = 50;

  // Takes whether the log does anything at all and whether the tests talk to real relays and
  // Tor; the run starts now.
  explicit TestRunLog(bool enabled, bool isLive = liveFromEnvironment());

  // Takes nothing; returns the one log, made on first use and enabled only in a test host (the
  // environment holds "XCTestConfigurationFilePath").
  static TestRunLog& shared();
  // Takes the value of "RUVO_LIVE_TESTS" (none: unset); true only for exactly "1".
  static bool isLiveValue(const std::optional<QByteArray>& value);
  static bool liveFromEnvironment();

  bool enabled() const noexcept { return enabled_; }
  bool isLive() const noexcept { return isLive_; }
  SteadyTime started() const noexcept { return started_; }
  // Newest first, at most `maxEvents`.
  const std::vector<Event>& events() const noexcept { return events_; }
  // The pools registered so far; an entry is null once its pool has been destroyed.
  const std::vector<WeakPool>& pools() const noexcept { return pools_; }
  const std::optional<QString>& tor() const noexcept { return tor_; }
  const std::optional<QString>& torPhase() const noexcept { return torPhase_; }
  qint64 eventsSent() const noexcept { return eventsSent_; }
  qint64 eventsReceived() const noexcept { return eventsReceived_; }
  // Take the new count; notify observers only when it changed.
  void setEventsSent(qint64 value);
  void setEventsReceived(qint64 value);

  // Takes a relay pool (as its QObject, so that this log does not depend on the relay library)
  // and how to count its relays; when enabled, drops entries of destroyed pools and then holds
  // this one weakly. A pool registered twice is held twice. Never fails.
  void registerPool(QObject& pool, Counter counts = {});
  // Takes a phase text; when enabled, adds it as the newest event, keeping at most `maxEvents`.
  void record(const QString& text);
  // Takes Tor's step, its bootstrap percent (starting), its failure text (failed) and its route;
  // when enabled, sets the status line and records a phase change unless the phase is the last
  // one recorded. Off clears the status line only.
  void noteTor(TorStep step, int percent, const QString& failure, std::optional<TorRoute> route);
  // Takes nothing; returns (connected, total) summed over the pools that still exist.
  std::pair<int, int> relayCounts() const;

 signals:
  void eventsChanged();
  void eventsSentChanged();
  void eventsReceivedChanged();
  void torChanged();
  // A registered pool's connections changed (its owner sends it).
  void poolConnectionsChanged();

 private:
  bool enabled_;
  bool isLive_;
  SteadyTime started_;
  std::vector<Event> events_;
  qint64 eventsSent_ = 0;
  qint64 eventsReceived_ = 0;
  std::optional<QString> tor_;
  std::optional<QString> torPhase_;
  std::vector<WeakPool> pools_;
};

}  // namespace ruvo
