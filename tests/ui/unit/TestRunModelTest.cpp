// The test-host window's texts, summary, network row, fuzzing rows, test list and activity, each
// worked out from one copy of the progress and one now.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include "selftest/ui/TestRunModel.hpp"
#include "selftest/ui/TestRunTexts.hpp"

namespace ruvo::test {
namespace {

using namespace std::chrono_literals;
using Entry = TestProgress::Entry;
using Row = TestListModel::Row;

Entry entry(const QString& suite, const QString& name, TestProgress::Status status) {
  return Entry{suite, suite + QStringLiteral(".cpp"), name, status, {}, 0, {}};
}

TEST(TestRunTexts, ClockAndDurationTexts) {
  // Minutes are not padded until hours appear: 3599 gives 59:59 and 3600 gives 1:00:00. The last
  // pair is 3600 + 2 * 60 + 5 = 3725, which gives 1:02:05.
  const std::vector<std::pair<std::int64_t, QString>> clocks = {
      {0, "0:00"}, {61, "1:01"}, {3599, "59:59"}, {3600, "1:00:00"}, {3725, "1:02:05"}};
  for (const auto& [seconds, text] : clocks) {
    EXPECT_EQ(TestRunTexts::clockText(seconds), text) << seconds;
  }
  // A span is whole seconds plus a fraction in units of 10^-18 s, so 250'000'000'000'000'000 is a
  // quarter second. Under ten seconds the text has two decimals, and the form is chosen before
  // rounding: 9.999 s becomes 10.00 s, not 0:10. Longer spans take the clock form with the
  // fraction cut off, so 12.7 s reads 0:12.
  const std::vector<std::pair<TestProgress::Span, QString>> durations = {
      {{0, 250'000'000'000'000'000}, "0.25 s"},
      {{9, 999'000'000'000'000'000}, "10.00 s"},
      {{12, 700'000'000'000'000'000}, "0:12"},
      {{75, 0}, "1:15"},
  };
  for (const auto& [span, text] : durations) {
    EXPECT_EQ(TestRunTexts::durationText(span), text) << span.seconds;
  }
}

// Drives the model without waiting for real time: show() puts a new snapshot into the progress and
// refreshes at the fixed now, after which the getters can be checked. Members are built in their
// written order and destroyed in reverse, which matters here: the model is built from log and
// progress, now needs the log's start, and the testers watch lists that the model hands out.
class TestRunModelTest : public ::testing::Test {
 protected:
  // Replaces both lists whole, so a call without fuzzing also clears earlier fuzzing rows. A
  // change means a new const list, not an edit of one that a reader may still hold. The refresh
  // afterwards brings the model's texts and rows up to date.
  void show(std::vector<Entry> entries, std::vector<TestProgress::Fuzzing> fuzzing = {}) {
    progress.write([&](TestProgress::State& state) {
      state.snapshot.entries = std::make_shared<const std::vector<Entry>>(std::move(entries));
      state.snapshot.fuzzing =
          std::make_shared<const std::vector<TestProgress::Fuzzing>>(std::move(fuzzing));
    });
    model.refreshAt(now);
  }
  std::vector<Row> rows() { return model.tests()->rows(); }

  TestRunLog log{true, false};
  TestProgress progress;
  TestRunModel model{log, progress, false};
  TestRunModel::SteadyTime now = log.started() + 3725s;
  // Both testers check the change signals of their list against its contents, and Fatal ends the
  // run at the first inconsistency. Each test in this fixture therefore also checks the row
  // bookkeeping behind its own assertions.
  QAbstractItemModelTester testsTester{model.tests(),
                                       QAbstractItemModelTester::FailureReportingMode::Fatal};
  QAbstractItemModelTester activityTester{model.activity(),
                                          QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(TestRunModelTest, BeforeAnyTestAndAnyActivity) {
  model.refreshAt(log.started() + 500ms);
  EXPECT_EQ(model.badgeText(), "Test network: no real relays or Tor");
  EXPECT_EQ(model.clockText(), "0:00");
  EXPECT_EQ(model.doneText(), "0 of 0 tests");
  EXPECT_EQ(model.failedText(), "");
  EXPECT_EQ(model.runningText(), "0 running");
  EXPECT_EQ(model.barValue(), 0);
  // With no tests the total is 1 rather than 0, so the bar has a range to draw and stands empty at
  // 0 of 1.
  EXPECT_EQ(model.barTotal(), 1);
  EXPECT_FALSE(model.showsNetwork());
  EXPECT_TRUE(model.fuzzing().isEmpty());
  EXPECT_FALSE(model.showsActivity());
  const std::vector<std::pair<TestRunModel::Filter, QString>> lines = {
      {TestRunModel::Filter::All, "Waiting for the first test…"},
      {TestRunModel::Filter::Running, "Nothing running right now."},
      {TestRunModel::Filter::Failed, "No failures."}};
  for (const auto& [filter, line] : lines) {
    model.setFilter(filter);
    EXPECT_EQ(model.emptyText(), line);
    EXPECT_TRUE(rows().empty());
  }
  TestRunLog live(true, true);
  EXPECT_EQ(TestRunModel(live, progress, false).badgeText(), "Live: talks to real relays and Tor");
}

TEST_F(TestRunModelTest, TheSummaryCountsDoneFailedAndRunning) {
  const TestProgress::Span second{1, 0};
  // Eight entries but a total of seven: the conditional one is left out. Done means passed or
  // failed, so 3 + 1 = 4, and the running and the two waiting tests make up the rest.
  show({entry("A", "p1", TestProgress::Passed{second}), entry("A", "p2", TestProgress::Passed{}),
        entry("A", "p3", TestProgress::Passed{}), entry("B", "f", TestProgress::Failed{}),
        entry("B", "r", TestProgress::Running{now}), entry("B", "w1", TestProgress::Waiting{}),
        entry("C", "w2", TestProgress::Waiting{}), entry("C", "c", TestProgress::Conditional{})});
  EXPECT_EQ(model.clockText(), "1:02:05");
  EXPECT_EQ(model.doneText(), "4 of 7 tests");
  EXPECT_EQ(model.failedText(), "1 failed");
  EXPECT_EQ(model.runningText(), "1 running");
  EXPECT_EQ(model.barValue(), 4);
  EXPECT_EQ(model.barTotal(), 7);
  EXPECT_TRUE(model.barFailed());
  EXPECT_EQ(model.emptyText(), "");

  // Conditional tests alone count as no tests. The failure flag must fall back too: it belongs to
  // the current snapshot, not to the run so far.
  show({entry("A", "c1", TestProgress::Conditional{}),
        entry("A", "c2", TestProgress::Conditional{})});
  EXPECT_EQ(model.doneText(), "0 of 0 tests");
  EXPECT_EQ(model.barTotal(), 1);
  EXPECT_FALSE(model.barFailed());
}

TEST_F(TestRunModelTest, SuitesInTheOrderOfTheirFirstEntryWithTheirStatus) {
  const TestProgress::Span quarter{0, 250'000'000'000'000'000};
  // A2 comes after B1 yet belongs under A, whose place was set by A1. E2 starts five seconds after
  // now, to pin that a negative running time is shown as 0:00.
  show({entry("A", "A1", TestProgress::Passed{quarter}), entry("B", "B1", TestProgress::Failed{}),
        entry("A", "A2", TestProgress::Conditional{}),
        entry("C", "C1", TestProgress::Conditional{}), entry("D", "D1", TestProgress::Waiting{}),
        entry("D", "D2", TestProgress::Passed{quarter}),
        entry("E", "E1", TestProgress::Running{now - 75s}),
        entry("E", "E2", TestProgress::Running{now + 5s})});
  struct Header {
    QString name;
    TestRunTexts::SuiteStatus status;
    QString count;
    bool open;
  };
  using S = TestRunTexts::SuiteStatus;
  // A suite with a failed or running entry is open without the user's doing; the others start
  // closed. Conditional entries are left out of the counts, so A is 1 of 1 and C, which has
  // nothing else, is 0 of 0. D still waits for D1 although D2 has passed.
  const std::vector<Header> headers = {{"A", S::passed, "1 of 1", false},
                                       {"B", S::failed, "1 of 1", true},
                                       {"C", S::conditional, "0 of 0", false},
                                       {"D", S::waiting, "1 of 2", false},
                                       {"E", S::running, "0 of 2", true}};
  std::vector<Row> suites;
  for (const Row& row : rows()) {
    if (row.isSuite) suites.push_back(row);
  }
  ASSERT_EQ(suites.size(), headers.size());
  for (std::size_t i = 0; i < headers.size(); ++i) {
    EXPECT_EQ(suites[i].title, headers[i].name);
    EXPECT_EQ(suites[i].status, headers[i].status) << headers[i].name.toStdString();
    EXPECT_EQ(suites[i].detail, headers[i].count) << headers[i].name.toStdString();
    EXPECT_EQ(suites[i].open, headers[i].open) << headers[i].name.toStdString();
  }
  // The open suites' entries, under their headers, without the suite in the title.
  QStringList titles;
  QStringList times;
  for (const Row& row : rows()) {
    if (row.isSuite) continue;
    titles << row.title;
    times << row.detail;
  }
  EXPECT_EQ(titles, (QStringList{"B1", "E1", "E2"}));
  EXPECT_EQ(times, (QStringList{"failed", "1:15", "0:00"}));

  // The user opens A: its entries in their order, the conditional one dimmed.
  model.toggleSuite(QStringLiteral("A"));
  model.toggleSuite(QStringLiteral("B"));  // a failed suite stays open
  model.toggleSuite(QStringLiteral("C"));
  std::vector<Row> entries;
  for (const Row& row : rows()) {
    if (!row.isSuite) entries.push_back(row);
  }
  ASSERT_EQ(entries.size(), 6U);
  EXPECT_EQ(entries[0].title, "A1");
  EXPECT_EQ(entries[0].detail, "0.25 s");
  EXPECT_EQ(entries[1].title, "A2");
  EXPECT_EQ(entries[1].detail, "only when enabled");
  EXPECT_TRUE(entries[1].dimTitle);
  EXPECT_EQ(entries[2].title, "B1");
  EXPECT_EQ(entries[3].title, "C1");
  // The model index counts headers as rows too, so C1 has to be looked up in the full list: A, A1,
  // A2, B, B1, C, C1 puts it at row 6.
  const std::vector<Row> all = rows();
  const QModelIndex conditional = model.tests()->index(
      static_cast<int>(std::find(all.begin(), all.end(), entries[3]) - all.begin()), 0);
  EXPECT_EQ(conditional.data(TestListModel::ToolTipRole), "Runs only when enabled");
  EXPECT_EQ(conditional.data(TestListModel::SymbolRole), "circle.dashed");
}

TEST_F(TestRunModelTest, FiltersShowEntriesWithTheirSuite) {
  show({entry("A", "A1", TestProgress::Running{now}), entry("B", "B1", TestProgress::Failed{}),
        entry("A", "A2", TestProgress::Failed{TestProgress::Span{12, 0}})});
  model.setFilter(TestRunModel::Filter::Running);
  ASSERT_EQ(rows().size(), 1U);
  EXPECT_EQ(rows()[0].title, "A ▸ A1");
  model.setFilter(TestRunModel::Filter::Failed);
  // The filtered list follows the entries, not the suites: B1 comes before A2 although suite A
  // appears first. There are no headers, which is why each title carries its suite.
  ASSERT_EQ(rows().size(), 2U);
  EXPECT_FALSE(rows()[0].isSuite);
  EXPECT_EQ(rows()[0].title, "B ▸ B1");
  EXPECT_EQ(rows()[1].title, "A ▸ A2");
  EXPECT_EQ(rows()[1].detail, "0:12");
  EXPECT_EQ(TestRunModel::filterFromRaw("Failed"), TestRunModel::Filter::Failed);
  EXPECT_EQ(TestRunModel::filterFromRaw("failed"), std::nullopt);
}

TEST_F(TestRunModelTest, FuzzingRowsNetworkRowAndActivity) {
  // Inputs, rate and memory, with no known end, make three parts. The copy below gets 90 s
  // remaining, which adds the closing 1:30 left.
  TestProgress::Fuzzing running{QStringLiteral("frames"), 1'234'567, 12'345, 48, std::nullopt};
  TestProgress::Fuzzing ending = running;
  ending.target = QStringLiteral("envelopes");
  ending.remaining = TestProgress::Span{90, 0};
  show({}, {running, ending});
  ASSERT_EQ(model.fuzzing().size(), 2);
  const QVariantMap first = model.fuzzing()[0].toMap();
  EXPECT_EQ(first["title"], "Fuzzing frames");
  const QStringList parts = first["details"].toString().split(QStringLiteral(" · "));
  ASSERT_EQ(parts.size(), 3);
  EXPECT_EQ(parts[0], TestRunModel::compactNumber(1'234'567) + " inputs");
  EXPECT_EQ(parts[1], QLocale().toString(12345) + "/s");
  EXPECT_EQ(parts[2], "48 MB");
  EXPECT_TRUE(model.fuzzing()[1].toMap()["details"].toString().endsWith(" · 1:30 left"));

  // No pool, but a Tor line: the row shows the counts, an en dash and the line.
  log.noteTor(TestRunLog::TorStep::starting, 10, {}, std::nullopt);
  model.refreshAt(now);
  EXPECT_TRUE(model.showsNetwork());
  EXPECT_EQ(model.sentText(), "0");
  EXPECT_EQ(model.receivedText(), "0");
  EXPECT_EQ(model.relaysText(), "–");
  EXPECT_EQ(model.torText(), "Connecting to Tor… 10%");

  for (int i = 1; i <= 51; ++i) {
    log.noteTor(TestRunLog::TorStep::failed, 0, QString::number(i), std::nullopt);
  }
  // One refresh takes in all 51 notes. The list keeps 50 rows with the newest first, so row 0 is
  // number 51.
  model.refreshAt(now);
  EXPECT_TRUE(model.showsActivity());
  ASSERT_EQ(model.activity()->rowCount(), 50);
  EXPECT_EQ(model.activity()->index(0, 0).data(ActivityModel::TextRole), "Tor failed: 51");
  EXPECT_FALSE(
      model.activity()->index(0, 0).data(ActivityModel::TimeTextRole).toString().isEmpty());
}

// A reset would make a view rebuild its delegates and lose its place, so both lists must turn a
// new state into inserts, removals, moves and data changes. The spies count over the whole test.
TEST_F(TestRunModelTest, TheListAndTheActivityChangeRowByRowAndNeverReset) {
  QSignalSpy testResets(model.tests(), &QAbstractItemModel::modelReset);
  QSignalSpy activityResets(model.activity(), &QAbstractItemModel::modelReset);
  QSignalSpy moved(model.tests(), &QAbstractItemModel::rowsMoved);
  // The titles the view reads, row by row.
  const auto shown = [&] {
    QStringList titles;
    for (int i = 0; i < model.tests()->rowCount(); ++i) {
      titles << model.tests()->index(i, 0).data(TestListModel::TitleRole).toString();
    }
    return titles;
  };
  // Each step starts from the list the step before it left, so their order is part of the test. In
  // the second, A stays open because A2 runs, while B only waits and stays closed.
  const std::vector<std::pair<std::vector<Entry>, QStringList>> steps = {
      {{entry("A", "A1", TestProgress::Running{now})}, {"A", "A1"}},
      {{entry("A", "A1", TestProgress::Passed{}), entry("A", "A2", TestProgress::Running{now}),
        entry("B", "B1", TestProgress::Waiting{})},
       {"A", "A1", "A2", "B"}},
      // A finishes and closes; B runs and opens.
      {{entry("A", "A1", TestProgress::Passed{}), entry("A", "A2", TestProgress::Passed{}),
        entry("B", "B1", TestProgress::Running{now})},
       {"A", "B", "B1"}},
      // A new suite that comes first.
      {{entry("C", "C1", TestProgress::Failed{}), entry("A", "A1", TestProgress::Passed{}),
        entry("B", "B1", TestProgress::Running{now})},
       {"C", "C1", "A", "B", "B1"}},
      // Suites change places.
      {{entry("B", "B1", TestProgress::Running{now}), entry("C", "C1", TestProgress::Failed{}),
        entry("A", "A1", TestProgress::Passed{})},
       {"B", "B1", "C", "C1", "A"}},
  };
  for (const auto& [entries, titles] : steps) {
    show(entries);
    EXPECT_EQ(shown(), titles);
  }
  // Without this check, removing the suites and inserting them again would pass as well;
  // reordering has to happen by moves.
  EXPECT_GT(moved.count(), 0);
  EXPECT_EQ(testResets.count(), 0);

  log.noteTor(TestRunLog::TorStep::starting, 10, {}, std::nullopt);
  model.refreshAt(now);
  for (int i = 1; i <= 60; ++i) {
    log.noteTor(TestRunLog::TorStep::failed, 0, QString::number(i), std::nullopt);
    // Refreshing at every seventh note gives bursts: the list grows, fills up at 50 and then drops
    // old rows while new ones come in. Notes 57 to 60 wait for the refresh after the loop, and the
    // last of the fifty rows is 60 - 49 = 11.
    if (i % 7 == 0) model.refreshAt(now);
  }
  model.refreshAt(now);
  ASSERT_EQ(model.activity()->rowCount(), 50);
  EXPECT_EQ(model.activity()->index(0, 0).data(ActivityModel::TextRole), "Tor failed: 60");
  EXPECT_EQ(model.activity()->index(49, 0).data(ActivityModel::TextRole), "Tor failed: 11");
  EXPECT_EQ(activityResets.count(), 0);
}

}  // namespace
}  // namespace ruvo::test
