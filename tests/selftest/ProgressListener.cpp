#include "selftest/ProgressListener.hpp"

#include <QFileInfo>
#include <chrono>

namespace ruvo::test {

namespace {

bool isDisabled(const ::testing::TestInfo& info) {
  return QString::fromUtf8(info.name()).startsWith(QLatin1String("DISABLED_")) ||
         QString::fromUtf8(info.test_suite_name()).startsWith(QLatin1String("DISABLED_"));
}

TestProgress::Span spanOf(::testing::TimeInMillis millis) {
  return TestProgress::Span::of(std::chrono::milliseconds(millis));
}

}  // namespace

ProgressListener::ProgressListener(TestProgress& progress, std::function<void()> changed)
    : progress_(progress), changed_(std::move(changed)) {}

QString ProgressListener::idOf(const ::testing::TestInfo& info) {
  // The suite keeps two suites of one file with a test of the same name apart.
  return QFileInfo(QString::fromUtf8(info.file())).fileName() + QLatin1Char('/') +
         QString::fromUtf8(info.test_suite_name()) + QLatin1Char('.') +
         QString::fromUtf8(info.name());
}

void ProgressListener::OnTestProgramStart(const ::testing::UnitTest& unit) {
  std::vector<TestProgress::Entry> entries;
  std::map<QString, std::int64_t> index;
  for (int s = 0; s < unit.total_test_suite_count(); ++s) {
    const ::testing::TestSuite& suite = *unit.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const ::testing::TestInfo& info = *suite.GetTestInfo(t);
      const bool conditional = !info.should_run() && isDisabled(info);
      if (!info.should_run() && !conditional) continue;
      TestProgress::Entry entry;
      entry.suite = QString::fromUtf8(info.test_suite_name());
      entry.file = QFileInfo(QString::fromUtf8(info.file())).fileName();
      entry.name = QString::fromUtf8(info.name());
      if (conditional) entry.status = TestProgress::Conditional{};
      index[idOf(info)] = static_cast<std::int64_t>(entries.size());
      entries.push_back(std::move(entry));
    }
  }
  progress_.write([&](TestProgress::State& state) {
    state.snapshot.entries =
        std::make_shared<const std::vector<TestProgress::Entry>>(std::move(entries));
    state.index = std::move(index);
    state.catalogLoaded = true;
  });
  if (changed_) changed_();
}

void ProgressListener::change(const ::testing::TestInfo& info,
                              const std::function<void(TestProgress::Entry&)>& apply) {
  progress_.write([&](TestProgress::State& state) {
    const auto found = state.index.find(idOf(info));
    if (found == state.index.end()) return;
    // The lists are shared with the window's copies: change a copy of its own.
    auto entries = std::make_shared<std::vector<TestProgress::Entry>>(*state.snapshot.entries);
    apply((*entries)[static_cast<std::size_t>(found->second)]);
    state.snapshot.entries = std::move(entries);
  });
  if (changed_) changed_();
}

void ProgressListener::OnTestStart(const ::testing::TestInfo& info) {
  current_ = &info;
  change(info, [](TestProgress::Entry& entry) {
    entry.status = TestProgress::Running{std::chrono::steady_clock::now()};
    entry.activeCases = 1;
  });
}

void ProgressListener::OnTestPartResult(const ::testing::TestPartResult& result) {
  if (!result.failed()) return;
  // GoogleTest holds its lock while it reports a part: asking it for the current test here
  // would never return, so the test is the one that started last.
  const ::testing::TestInfo* info = current_;
  if (!info) return;
  QString message = QString::fromUtf8(result.message());
  if (result.file_name()) {
    message = QFileInfo(QString::fromUtf8(result.file_name())).fileName() + QLatin1Char(':') +
              QString::number(result.line_number()) + QStringLiteral(": ") + message;
  }
  change(*info, [&](TestProgress::Entry& entry) { entry.failures.append(message); });
}

void ProgressListener::OnTestEnd(const ::testing::TestInfo& info) {
  current_ = nullptr;
  const ::testing::TestResult& result = *info.result();
  change(info, [&](TestProgress::Entry& entry) {
    entry.activeCases = 0;
    entry.elapsed = spanOf(result.elapsed_time());
    if (result.Skipped()) {
      entry.status = TestProgress::Conditional{};
    } else if (result.Failed()) {
      entry.status = TestProgress::Failed{spanOf(result.elapsed_time())};
    } else {
      entry.status = TestProgress::Passed{spanOf(result.elapsed_time())};
    }
  });
}

}  // namespace ruvo::test
