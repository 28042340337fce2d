/*
 * Derives the texts and statuses shown for tests and suites from their entries, without keeping
 * any state. Times go through `timeText`, which picks a running clock, a measured duration or a
 * word by status. Suites are first grouped by `suites`, and `suiteStatus` then reduces each group
 * to a single status.
 */
#include "selftest/ui/TestRunTexts.hpp"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>

namespace ruvo::TestRunTexts {

namespace {

// Free functions have no class context for translation, so this fixed one is used; translations
// filed under another name would not be found.
QString tr(const char* text) { return QCoreApplication::translate("TestRunView", text); }

bool isFinished(const TestProgress::Entry& entry) {
  return std::holds_alternative<TestProgress::Passed>(entry.status) ||
         std::holds_alternative<TestProgress::Failed>(entry.status);
}

}  // namespace

QString clockText(std::int64_t seconds) {
  // Minutes are unpadded here, and padded once hours lead: 65 gives "1:05", 3599 gives "59:59" and
  // 3725 gives "1:02:05".
  if (seconds < 3600) {
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
  }
  return QStringLiteral("%1:%2:%3")
      .arg(seconds / 3600)
      .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
      .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString durationText(const TestProgress::Span& span) {
  const double seconds = span.totalSeconds();
  // 3.456 s reads "3.46 s", while 75.9 s is cut to 75 and reads "1:15".
  if (seconds < 10) return QString::number(seconds, 'f', 2) + QStringLiteral(" s");
  return clockText(static_cast<std::int64_t>(std::trunc(seconds)));
}

std::int64_t elapsedSeconds(SteadyTime since, SteadyTime now) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(now - since).count();
  // `now` may be a tick that lies before `since`, when a test started after it; the clock then
  // shows 0 rather than a negative time.
  return std::max<std::int64_t>(whole, 0);
}

QString timeText(const TestProgress::Status& status, SteadyTime now) {
  if (const auto* running = std::get_if<TestProgress::Running>(&status)) {
    return clockText(elapsedSeconds(running->since, now));
  }
  if (const auto* passed = std::get_if<TestProgress::Passed>(&status)) {
    return durationText(passed->time);
  }
  if (const auto* failed = std::get_if<TestProgress::Failed>(&status)) {
    // A failure may carry no time; the word then takes its place.
    return failed->time ? durationText(*failed->time) : tr("failed");
  }
  if (std::holds_alternative<TestProgress::Conditional>(status)) return tr("only when enabled");
  return {};
}

std::vector<Suite> suites(const std::vector<TestProgress::Entry>& entries) {
  std::vector<Suite> result;
  for (const auto& entry : entries) {
    // Entries of a suite need not be adjacent: A1, B1, A2 gives A with A1 and A2, then B with B1.
    auto found = std::find_if(result.begin(), result.end(),
                              [&](const Suite& suite) { return suite.name == entry.suite; });
    if (found == result.end()) {
      result.push_back({entry.suite, {}});
      // push_back may reallocate and invalidate `found`, so it is taken anew.
      found = result.end() - 1;
    }
    found->entries.push_back(entry);
  }
  return result;
}

int finishedCount(const std::vector<TestProgress::Entry>& entries) {
  return static_cast<int>(std::count_if(entries.begin(), entries.end(), isFinished));
}

SuiteStatus suiteStatus(const std::vector<TestProgress::Entry>& entries) {
  const auto any = [&](auto holds) { return std::any_of(entries.begin(), entries.end(), holds); };
  if (any([](const auto& e) { return std::holds_alternative<TestProgress::Failed>(e.status); })) {
    return SuiteStatus::failed;
  }
  if (any([](const auto& e) { return std::holds_alternative<TestProgress::Running>(e.status); })) {
    return SuiteStatus::running;
  }
  const int counted = TestProgress::countedTotal(entries);
  // Failures have returned above, so all finished means all passed. Without `counted > 0`, a suite
  // of only conditional entries would pass with 0 of 0.
  if (counted > 0 && finishedCount(entries) == counted) return SuiteStatus::passed;
  if (counted == 0) return SuiteStatus::conditional;
  return SuiteStatus::waiting;
}

SuiteStatus iconStatus(const TestProgress::Status& status) {
  // The numbers are positions in the Status variant, so reordering its alternatives would change
  // the icons without a compile error.
  switch (status.index()) {
    case 0:
      return SuiteStatus::running;
    case 1:
      return SuiteStatus::passed;
    case 2:
      return SuiteStatus::failed;
    case 3:
      return SuiteStatus::waiting;
    default:
      return SuiteStatus::conditional;
  }
}

}  // namespace ruvo::TestRunTexts
