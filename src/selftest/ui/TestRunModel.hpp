#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QVariantList>
#include <chrono>

#include "selftest/TestProgress.hpp"
#include "selftest/TestRunLog.hpp"
#include "selftest/ui/ActivityModel.hpp"
#include "selftest/ui/TestListModel.hpp"

namespace ruvo {

// The test-host window, shown instead of the app while it runs as a test host: the mode badge,
// the run clock, how many tests are done, failed and running with a bar, what the relay pools
// and Tor are doing, the fuzzing targets at work, the test list with its filter and open suites,
// and the Tor phase changes. Everything is worked out at each refresh, on the ticks of the
// schedule log.started + k × 0.5 s and whenever the log changes, from one copy of the test
// progress and the latest tick's time. It changes nothing but its filter and open suites. Main
// thread only.
class TestRunModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool isLive READ isLive CONSTANT)
  Q_PROPERTY(QString badgeText READ badgeText CONSTANT)
  Q_PROPERTY(QString badgeSymbol READ badgeSymbol CONSTANT)
  Q_PROPERTY(QString clockText READ clockText NOTIFY refreshed)
  Q_PROPERTY(QString doneText READ doneText NOTIFY refreshed)
  // Empty while nothing failed.
  Q_PROPERTY(QString failedText READ failedText NOTIFY refreshed)
  Q_PROPERTY(QString runningText READ runningText NOTIFY refreshed)
  Q_PROPERTY(int barValue READ barValue NOTIFY refreshed)
  Q_PROPERTY(int barTotal READ barTotal NOTIFY refreshed)
  Q_PROPERTY(bool barFailed READ barFailed NOTIFY refreshed)
  Q_PROPERTY(bool showsNetwork READ showsNetwork NOTIFY refreshed)
  Q_PROPERTY(QString sentText READ sentText NOTIFY refreshed)
  Q_PROPERTY(QString receivedText READ receivedText NOTIFY refreshed)
  Q_PROPERTY(QString relaysText READ relaysText NOTIFY refreshed)
  // Tor's status line; empty while the log has none.
  Q_PROPERTY(QString torText READ torText NOTIFY refreshed)
  // One map per fuzzing record: "title" ("Fuzzing <target>") and "details".
  Q_PROPERTY(QVariantList fuzzing READ fuzzing NOTIFY refreshed)
  Q_PROPERTY(Filter filter READ filter WRITE setFilter NOTIFY filterChanged)
  // The line under the filter when the list has nothing to show for it; else empty.
  Q_PROPERTY(QString emptyText READ emptyText NOTIFY refreshed)
  Q_PROPERTY(ruvo::TestListModel* tests READ tests CONSTANT)
  Q_PROPERTY(ruvo::ActivityModel* activity READ activity CONSTANT)
  Q_PROPERTY(bool showsActivity READ showsActivity NOTIFY refreshed)
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString subtitle READ subtitle CONSTANT)

 public:
  using SteadyTime = std::chrono::steady_clock::time_point;
  // Capitalised: QML reaches enum values only by upper-case names.
  enum class Filter { All, Running, Failed };
  Q_ENUM(Filter)

  static constexpr std::chrono::milliseconds tick{500};

  // Takes the shared log and progress; refreshes on the schedule.
  explicit TestRunModel(QObject* parent = nullptr);
  // Takes a log and progress (which must outlive the model) and whether to refresh on the
  // schedule and on the log's changes; without, only `refreshAt` refreshes (tests).
  TestRunModel(TestRunLog& log, TestProgress& progress, bool scheduled, QObject* parent = nullptr);

  // Takes a time; rebuilds everything with that time as now.
  void refreshAt(SteadyTime now);
  // Takes nothing; rebuilds everything at the latest tick of the schedule.
  Q_INVOKABLE void refreshNow();
  // Takes a raw filter text; returns its filter ("All", "Running", "Failed"), or nothing.
  static std::optional<Filter> filterFromRaw(const QString& raw);
  // Takes a count; returns it in the locale's compact notation ("1.2M").
  static QString compactNumber(std::int64_t value);

  bool isLive() const { return log_->isLive(); }
  QString badgeText() const;
  QString badgeSymbol() const;
  const QString& clockText() const noexcept { return clockText_; }
  const QString& doneText() const noexcept { return doneText_; }
  const QString& failedText() const noexcept { return failedText_; }
  const QString& runningText() const noexcept { return runningText_; }
  int barValue() const noexcept { return barValue_; }
  int barTotal() const noexcept { return barTotal_; }
  bool barFailed() const noexcept { return barFailed_; }
  bool showsNetwork() const noexcept { return showsNetwork_; }
  const QString& sentText() const noexcept { return sentText_; }
  const QString& receivedText() const noexcept { return receivedText_; }
  const QString& relaysText() const noexcept { return relaysText_; }
  const QString& torText() const noexcept { return torText_; }
  const QVariantList& fuzzing() const noexcept { return fuzzing_; }
  Filter filter() const noexcept { return filter_; }
  void setFilter(Filter filter);
  const QString& emptyText() const noexcept { return emptyText_; }
  TestListModel* tests() noexcept { return &tests_; }
  ActivityModel* activity() noexcept { return &activity_; }
  bool showsActivity() const noexcept { return showsActivity_; }
  static QString title();
  static QString subtitle();

  // Takes a suite's name; opens it when closed by the user, else closes it. A suite with a
  // failed or running test stays open whatever this says.
  Q_INVOKABLE void toggleSuite(const QString& name);

 signals:
  void refreshed();
  void filterChanged();

 private:
  SteadyTime latestTick(SteadyTime now) const;
  void scheduleNextTick();
  void refreshSoon();

  TestRunLog* log_;
  TestProgress* progress_;
  bool scheduled_;
  QTimer ticker_;
  bool refreshQueued_ = false;
  SteadyTime now_;
  Filter filter_ = Filter::All;
  QSet<QString> expanded_;
  TestListModel tests_;
  ActivityModel activity_;
  QString clockText_;
  QString doneText_;
  QString failedText_;
  QString runningText_;
  int barValue_ = 0;
  int barTotal_ = 1;
  bool barFailed_ = false;
  bool showsNetwork_ = false;
  QString sentText_;
  QString receivedText_;
  QString relaysText_;
  QString torText_;
  QVariantList fuzzing_;
  QString emptyText_;
  bool showsActivity_ = false;
};

}  // namespace ruvo
