#pragma once

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <vector>

namespace ruvo {

// The process-wide activity log of a test host: what the networking parts do, for the test-host
// window. Disabled in a normal run, where it changes nothing and holds nothing. Main thread only.
class TestRunLog final : public QObject {
  Q_OBJECT
  Q_PROPERTY(qint64 eventsSent READ eventsSent WRITE setEventsSent NOTIFY eventsSentChanged)

 public:
  // Takes whether the log does anything at all.
  explicit TestRunLog(bool enabled);

  // Takes nothing; returns the one log, made on first use and enabled only in a test host (the
  // environment holds "XCTestConfigurationFilePath").
  static TestRunLog& shared();

  bool enabled() const noexcept { return enabled_; }
  // The pools registered so far; an entry is null once its pool has been destroyed.
  const std::vector<QPointer<QObject>>& pools() const noexcept { return pools_; }
  qint64 eventsSent() const noexcept { return eventsSent_; }
  // Takes the new count; notifies observers only when it changed.
  void setEventsSent(qint64 value);

  // Takes a relay pool (as its QObject, so that this log does not depend on the relay library);
  // when enabled, drops entries of destroyed pools and then holds this one weakly. Never fails.
  void registerPool(QObject& pool);

 signals:
  void eventsSentChanged();

 private:
  bool enabled_;
  std::vector<QPointer<QObject>> pools_;
  qint64 eventsSent_ = 0;
};

}  // namespace ruvo
