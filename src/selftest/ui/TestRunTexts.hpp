#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <vector>

#include "selftest/TestProgress.hpp"

namespace ruvo::TestRunTexts {

using SteadyTime = std::chrono::steady_clock::time_point;

// Takes whole seconds (never negative); returns "m:ss" below an hour, else "h:mm:ss".
QString clockText(std::int64_t seconds);
// Takes a span; returns "x.xx s" below 10 s, else the clock text of its whole seconds.
QString durationText(const TestProgress::Span& span);
// Takes a status and now; returns the time an entry row shows for it.
QString timeText(const TestProgress::Status& status, SteadyTime now);
// Takes a start and now; returns the whole seconds between them, 0 when below 1.
std::int64_t elapsedSeconds(SteadyTime since, SteadyTime now);

// The entries of one suite, in their order.
struct Suite {
  QString name;
  std::vector<TestProgress::Entry> entries;
};
// Takes the entries; returns their suites in the order of each suite's first entry.
std::vector<Suite> suites(const std::vector<TestProgress::Entry>& entries);

// A suite's status, from its entries: any failed, else any running, else every counted entry
// finished (passed), else nothing counted (conditional), else waiting.
enum class SuiteStatus { running, passed, failed, waiting, conditional };
SuiteStatus suiteStatus(const std::vector<TestProgress::Entry>& entries);
// Takes an entry's status; returns the status its icon shows.
SuiteStatus iconStatus(const TestProgress::Status& status);
// Takes entries; returns those that passed or failed.
int finishedCount(const std::vector<TestProgress::Entry>& entries);

}  // namespace ruvo::TestRunTexts
