// The test progress: its counts over the statuses, and a reader's copy that stays as it was
// while a writer on another thread goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "selftest/TestProgress.hpp"

namespace ruvo {
namespace {

using Entry = TestProgress::Entry;

Entry entry(const QString& name, TestProgress::Status status) {
  return Entry{QStringLiteral("Suite"), QStringLiteral("File.cpp"), name, status, {}, 0, {}};
}

TEST(TestProgress, StartsEmpty) {
  TestProgress progress;
  const TestProgress::Snapshot snapshot = progress.currentSnapshot();
  EXPECT_TRUE(snapshot.entries->empty());
  EXPECT_TRUE(snapshot.fuzzing->empty());
  EXPECT_EQ(TestProgress::countedTotal(*snapshot.entries), 0);
  EXPECT_TRUE(TestProgress::runningEntries(*snapshot.entries).empty());
}

TEST(TestProgress, CountsByStatus) {
  const TestProgress::Span second{1, 0};
  const std::vector<Entry> entries = {
      entry(QStringLiteral("running"), TestProgress::Running{}),
      entry(QStringLiteral("passed"), TestProgress::Passed{second}),
      entry(QStringLiteral("failedTimed"), TestProgress::Failed{second}),
      entry(QStringLiteral("failed"), TestProgress::Failed{}),
      entry(QStringLiteral("waiting"), TestProgress::Waiting{}),
      entry(QStringLiteral("conditional"), TestProgress::Conditional{}),
  };
  EXPECT_EQ(TestProgress::passedCount(entries), 1);
  EXPECT_EQ(TestProgress::failedCount(entries), 2);
  const auto running = TestProgress::runningEntries(entries);
  ASSERT_EQ(running.size(), 1U);
  EXPECT_EQ(running[0].name, QStringLiteral("running"));
  EXPECT_EQ(TestProgress::countedTotal(entries), 5);
  EXPECT_EQ(entries[1].id(), QStringLiteral("File.cpp/passed"));
  EXPECT_NE(TestProgress::Status(TestProgress::Failed{}),
            TestProgress::Status(TestProgress::Failed{second}));
}

TEST(TestProgress, SpansKeepTheirFraction) {
  const auto span = TestProgress::Span::of(std::chrono::milliseconds(2250));
  EXPECT_EQ(span, (TestProgress::Span{2, 250'000'000'000'000'000}));
  EXPECT_DOUBLE_EQ(span.totalSeconds(), 2.25);
}

TEST(TestProgress, ACopyStaysAsItWasWhileTheWriterGoesOn) {
  TestProgress progress;
  progress.write([](TestProgress::State& state) {
    state.snapshot.entries = std::make_shared<const std::vector<Entry>>(
        std::vector<Entry>{entry(QStringLiteral("a"), TestProgress::Waiting{})});
  });
  const TestProgress::Snapshot copy = progress.currentSnapshot();

  // The writer replaces statuses on its own thread while the reader copies; each copy is one
  // whole picture (every entry has the same status).
  constexpr int rounds = 2000;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < rounds; ++i) {
      const TestProgress::Status status = i % 2 ? TestProgress::Status(TestProgress::Waiting{})
                                                : TestProgress::Status(TestProgress::Running{});
      progress.write([&](TestProgress::State& state) {
        state.snapshot.entries = std::make_shared<const std::vector<Entry>>(std::vector<Entry>{
            entry(QStringLiteral("a"), status), entry(QStringLiteral("b"), status)});
      });
    }
    done = true;
  });
  int torn = 0;
  while (!done) {
    const auto seen = progress.currentSnapshot();
    if (seen.entries->size() == 2 && (*seen.entries)[0].status != (*seen.entries)[1].status) {
      ++torn;
    }
  }
  writer.join();
  EXPECT_EQ(torn, 0);
  ASSERT_EQ(copy.entries->size(), 1U);
  EXPECT_EQ((*copy.entries)[0].status, TestProgress::Status(TestProgress::Waiting{}));
}

}  // namespace
}  // namespace ruvo
