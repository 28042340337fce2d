#include "selftest/TestProgress.hpp"

#include <algorithm>

namespace ruvo {

namespace {

template <typename Case>
int countOf(const std::vector<TestProgress::Entry>& entries) {
  return static_cast<int>(std::count_if(entries.begin(), entries.end(), [](const auto& entry) {
    return std::holds_alternative<Case>(entry.status);
  }));
}

}  // namespace

TestProgress::Span TestProgress::Span::of(std::chrono::nanoseconds duration) {
  const auto whole = std::chrono::floor<std::chrono::seconds>(duration);
  return {whole.count(), (duration - whole).count() * 1'000'000'000};
}

double TestProgress::Span::totalSeconds() const {
  return static_cast<double>(seconds) + static_cast<double>(attoseconds) / 1e18;
}

TestProgress& TestProgress::shared() {
  static TestProgress* progress = new TestProgress;
  return *progress;
}

TestProgress::Snapshot TestProgress::currentSnapshot() const {
  std::lock_guard lock(mutex_);
  return state_.snapshot;
}

void TestProgress::write(const std::function<void(State&)>& change) {
  std::lock_guard lock(mutex_);
  change(state_);
}

int TestProgress::passedCount(const std::vector<Entry>& entries) {
  return countOf<Passed>(entries);
}

int TestProgress::failedCount(const std::vector<Entry>& entries) {
  return countOf<Failed>(entries);
}

std::vector<TestProgress::Entry> TestProgress::runningEntries(const std::vector<Entry>& entries) {
  std::vector<Entry> running;
  std::copy_if(entries.begin(), entries.end(), std::back_inserter(running),
               [](const Entry& entry) { return std::holds_alternative<Running>(entry.status); });
  return running;
}

int TestProgress::countedTotal(const std::vector<Entry>& entries) {
  return static_cast<int>(entries.size()) - countOf<Conditional>(entries);
}

}  // namespace ruvo
