/*
 * Gathers the state of a test run into ready-made texts, numbers and two list models for QML.
 * Timer ticks and log signals lead to `refreshNow`, which rounds the time down to the schedule and
 * calls `refreshAt`; that one method recomputes all the displayed state and ends with `refreshed`.
 * Changing the filter or toggling a suite also goes through `refreshAt`, but with the time of the
 * last refresh. The log and the progress are only read here, through pointers the model does not
 * own.
 */
#include "selftest/ui/TestRunModel.hpp"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <QLocale>
#include <QVariantMap>

namespace ruvo {

namespace {

QString middleDot() { return QStringLiteral(" · "); }

}  // namespace

TestRunModel::TestRunModel(QObject* parent)
    : TestRunModel(TestRunLog::shared(), TestProgress::shared(), true, parent) {}

TestRunModel::TestRunModel(TestRunLog& log, TestProgress& progress, bool scheduled, QObject* parent)
    : QObject(parent), log_(&log), progress_(&progress), scheduled_(scheduled) {
  now_ = log.started();
  if (scheduled) {
    ticker_.setSingleShot(true);
    ticker_.setTimerType(Qt::PreciseTimer);
    connect(&ticker_, &QTimer::timeout, this, [this] {
      // Refresh first, then arm the timer, so that the wait is measured from after the refresh and
      // its cost does not add up.
      refreshNow();
      scheduleNextTick();
    });
    for (auto signal : {&TestRunLog::eventsChanged, &TestRunLog::eventsSentChanged,
                        &TestRunLog::eventsReceivedChanged, &TestRunLog::torChanged,
                        &TestRunLog::poolConnectionsChanged}) {
      connect(&log, signal, this, &TestRunModel::refreshSoon);
    }
    refreshNow();
    scheduleNextTick();
  } else {
    refreshAt(now_);
  }
}

// Rounds down to the schedule: 1.3 s after the start, 1300 / 500 gives 2 whole ticks, so the
// result is the start + 1.0 s. A time before the start gives the start.
TestRunModel::SteadyTime TestRunModel::latestTick(SteadyTime now) const {
  if (now < log_->started()) return log_->started();
  const auto ticks = (now - log_->started()) / tick;
  return log_->started() + ticks * tick;
}

void TestRunModel::scheduleNextTick() {
  // Re-aligned to the schedule at every tick, so that a late timer does not drift it.
  const SteadyTime now = std::chrono::steady_clock::now();
  const SteadyTime next = latestTick(now) + tick;
  // Rounded up to the timer's whole milliseconds: with 0.4 ms to go, rounding down would allow
  // firing before the tick, and `latestTick` would return the previous one.
  ticker_.start(std::chrono::ceil<std::chrono::milliseconds>(next - now));
}

void TestRunModel::refreshSoon() {
  // A burst of changes (every published event counts) makes one refresh.
  if (refreshQueued_) return;
  refreshQueued_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the refresh, so that a change signalled during it queues another one
        // instead of being dropped.
        refreshQueued_ = false;
        refreshNow();
      },
      Qt::QueuedConnection);
}

void TestRunModel::refreshNow() { refreshAt(latestTick(std::chrono::steady_clock::now())); }

std::optional<TestRunModel::Filter> TestRunModel::filterFromRaw(const QString& raw) {
  if (raw == QLatin1String("All")) return Filter::All;
  if (raw == QLatin1String("Running")) return Filter::Running;
  if (raw == QLatin1String("Failed")) return Filter::Failed;
  return std::nullopt;
}

QString TestRunModel::compactNumber(std::int64_t value) {
  UErrorCode status = U_ZERO_ERROR;
  const auto formatted = icu::number::NumberFormatter::withLocale(icu::Locale::getDefault())
                             .notation(icu::number::Notation::compactShort())
                             .formatInt(value, status);
  const icu::UnicodeString text = formatted.toString(status);
  // ICU reports failure through `status` instead of throwing, and both calls above share it, so
  // one check covers them; the number then appears as plain digits.
  if (U_FAILURE(status)) return QString::number(value);
  // Both string types hold UTF-16 units, so the buffer is copied unconverted, and with its length,
  // as it need not end in a null.
  return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

QString TestRunModel::badgeText() const {
  // Not "offline": the tests still connect, to the test network's own relays and Tor, and the
  // window says so beside them.
  return isLive() ? tr("Live: talks to real relays and Tor")
                  : tr("Test network: no real relays or Tor");
}

QString TestRunModel::badgeSymbol() const {
  return isLive() ? QStringLiteral("antenna.radiowaves.left.and.right")
                  : QStringLiteral("wifi.slash");
}

QString TestRunModel::title() { return tr("Ruvo is running its tests"); }

QString TestRunModel::subtitle() {
  return tr("Your chats aren't opened. Tests use their own temporary data.");
}

void TestRunModel::setFilter(Filter filter) {
  if (filter == filter_) return;
  filter_ = filter;
  emit filterChanged();
  // Reuses the last refresh's time, so that choosing a filter does not move the clock.
  refreshAt(now_);
}

void TestRunModel::toggleSuite(const QString& name) {
  // `remove` returns false for a name not in the set, which makes this a toggle. For a failed or
  // running suite the choice is stored, but shows only once that status has passed.
  if (!expanded_.remove(name)) expanded_.insert(name);
  refreshAt(now_);
}

void TestRunModel::refreshAt(SteadyTime now) {
  now_ = now;
  // One snapshot serves the whole refresh, so counts, rows and fuzzing records agree. `entries`
  // refers into it, so it has to stay in scope to the end.
  const TestProgress::Snapshot snapshot = progress_->currentSnapshot();
  const std::vector<TestProgress::Entry>& entries = *snapshot.entries;
  const int passed = TestProgress::passedCount(entries);
  const int failed = TestProgress::failedCount(entries);
  const int running = static_cast<int>(TestProgress::runningEntries(entries).size());
  const int counted = TestProgress::countedTotal(entries);
  const int done = passed + failed;

  clockText_ = TestRunTexts::clockText(TestRunTexts::elapsedSeconds(log_->started(), now));
  doneText_ = tr("%1 of %2 tests").arg(done).arg(counted);
  failedText_ = failed >= 1 ? tr("%1 failed").arg(failed) : QString();
  runningText_ = tr("%1 running").arg(running);
  barValue_ = done;
  // At least 1 and never below `barValue_`, so the bar has no empty range: with nothing counted or
  // done it stands at 0 of 1.
  barTotal_ = std::max({counted, done, 1});
  barFailed_ = failed >= 1;

  const auto [connected, total] = log_->relayCounts();
  showsNetwork_ =
      log_->eventsSent() + log_->eventsReceived() > 0 || total > 0 || log_->tor().has_value();
  sentText_ = QString::number(log_->eventsSent());
  receivedText_ = QString::number(log_->eventsReceived());
  relaysText_ = total > 0 ? tr("%1 of %2").arg(connected).arg(total) : QStringLiteral("–");
  torText_ = log_->tor().value_or(QString());

  fuzzing_.clear();
  const QLocale locale;
  for (const TestProgress::Fuzzing& record : *snapshot.fuzzing) {
    QStringList parts{compactNumber(record.inputs) + tr(" inputs"),
                      locale.toString(static_cast<qlonglong>(record.perSecond)) + tr("/s"),
                      QString::number(record.memoryMB) + tr(" MB")};
    // The time left is optional, and a negative one counts as 0 because `clockText` takes no
    // negative seconds; 90 s gives "1:30 left".
    if (record.remaining) {
      parts << TestRunTexts::clockText(std::max<std::int64_t>(record.remaining->seconds, 0)) +
                   tr(" left");
    }
    fuzzing_.append(QVariantMap{{QStringLiteral("target"), record.target},
                                {QStringLiteral("title"), tr("Fuzzing ") + record.target},
                                {QStringLiteral("details"), parts.join(middleDot())}});
  }

  switch (filter_) {
    case Filter::All:
      emptyText_ = entries.empty() ? tr("Waiting for the first test…") : QString();
      break;
    case Filter::Running:
      emptyText_ = running == 0 ? tr("Nothing running right now.") : QString();
      break;
    case Filter::Failed:
      emptyText_ = failed == 0 ? tr("No failures.") : QString();
      break;
  }
  // The cast relies on both Filter enums listing All, Running and Failed in the same order.
  tests_.show(entries, static_cast<TestListModel::Filter>(filter_), expanded_, now);
  activity_.show(log_->events());
  showsActivity_ = !log_->events().empty();
  // Comes last because QML rereads the properties on this signal and must find all of them
  // updated.
  emit refreshed();
}

}  // namespace ruvo
