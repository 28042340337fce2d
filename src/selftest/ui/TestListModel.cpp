/*
 * Turns test entries into a flat list of rows and edits the shown list, step by step, until it
 * equals the new one. `show` builds the wanted rows from the filter and the opened suites, stops
 * when they equal `rows_`, and otherwise hands them to `update`, which matches old and new rows by
 * key and signals single removals, insertions, moves and changes. `data` answers from the stored
 * rows and derives icon, colour, spinner and tooltip from a row's status.
 */
#include "selftest/ui/TestListModel.hpp"

#include <QColor>
#include <algorithm>

namespace ruvo {

namespace {

using TestRunTexts::SuiteStatus;

// The key does not depend on `withSuite`, so when the filter changes, an entry present in both
// lists keeps its row and only its title changes.
TestListModel::Row entryRow(const TestProgress::Entry& entry, bool withSuite,
                            TestRunTexts::SteadyTime now) {
  TestListModel::Row row;
  // The suite as well: the identity is unique within a run, this keeps rows apart regardless.
  row.key = entry.suite + QLatin1Char('|') + entry.id();
  row.title = withSuite ? entry.suite + QStringLiteral(" ▸ ") + entry.name : entry.name;
  row.dimTitle = std::holds_alternative<TestProgress::Conditional>(entry.status);
  row.status = TestRunTexts::iconStatus(entry.status);
  row.detail = TestRunTexts::timeText(entry.status, now);
  row.failures = entry.failures;
  row.suiteName = entry.suite;
  return row;
}

}  // namespace

TestListModel::TestListModel(QObject* parent) : QAbstractListModel(parent) {}

void TestListModel::show(const std::vector<TestProgress::Entry>& entries, Filter filter,
                         const QSet<QString>& expanded, TestRunTexts::SteadyTime now) {
  std::vector<Row> rows;
  if (filter == Filter::All) {
    for (const auto& suite : TestRunTexts::suites(entries)) {
      Row header;
      header.isSuite = true;
      header.key = QStringLiteral("suite:") + suite.name;
      header.title = suite.name;
      header.status = TestRunTexts::suiteStatus(suite.entries);
      header.detail = tr("%1 of %2")
                          .arg(TestRunTexts::finishedCount(suite.entries))
                          .arg(TestProgress::countedTotal(suite.entries));
      // A failed or running suite is open whatever `expanded` says; once it passes, it closes
      // again unless the user opened it.
      header.open = header.status == SuiteStatus::failed || header.status == SuiteStatus::running ||
                    expanded.contains(suite.name);
      header.suiteName = suite.name;
      rows.push_back(header);
      if (!header.open) continue;
      for (const auto& entry : suite.entries) rows.push_back(entryRow(entry, false, now));
    }
  } else {
    for (const auto& entry : entries) {
      const bool shown = filter == Filter::Running
                             ? std::holds_alternative<TestProgress::Running>(entry.status)
                             : std::holds_alternative<TestProgress::Failed>(entry.status);
      // Filtered lists have no header rows, so the title carries the suite: "connects" in suite
      // "Relay" becomes "Relay ▸ connects".
      if (shown) rows.push_back(entryRow(entry, true, now));
    }
  }
  // Clock texts show whole seconds, so two refreshes within one second can build equal rows; the
  // view then hears nothing.
  if (rows == rows_) return;
  update(std::move(rows));
}

void TestListModel::update(std::vector<Row> rows) {
  // Row by row, never a reset: a view keeps its place and its scroll position while tests
  // start, finish and suites open. Keys are unique within a list.
  QSet<QString> keys;
  for (const Row& row : rows) keys.insert(row.key);
  // From the end down, so that erasing row i leaves the indexes still to be visited unchanged.
  for (int i = rowCount() - 1; i >= 0; --i) {
    if (keys.contains(rows_[static_cast<std::size_t>(i)].key)) continue;
    beginRemoveRows({}, i, i);
    rows_.erase(rows_.begin() + i);
    endRemoveRows();
  }
  // Before step i, the rows ahead of i already match, so the search starts at i. Shown A, B, C and
  // wanted C, A, D: B was removed above, C moves from 1 to 0, A already stands at 1, and D is
  // inserted at 2.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int at = static_cast<int>(i);
    const auto found = std::find_if(rows_.begin() + at, rows_.end(),
                                    [&](const Row& row) { return row.key == rows[i].key; });
    if (found == rows_.end()) {
      beginInsertRows({}, at, at);
      rows_.insert(rows_.begin() + at, rows[i]);
      endInsertRows();
      continue;
    }
    if (const int from = static_cast<int>(found - rows_.begin()); from != at) {
      // A match out of place lies after `at`, so rows only move towards the front. Erasing behind
      // `at` therefore leaves that position right for the insertion.
      beginMoveRows({}, from, from, {}, at);
      Row moved = std::move(*found);
      rows_.erase(found);
      rows_.insert(rows_.begin() + at, std::move(moved));
      endMoveRows();
    }
    // The key is the same, but time, status or open state may differ. `rows[i]` can be moved from,
    // since later steps read only later rows.
    if (rows_[i] != rows[i]) {
      rows_[i] = std::move(rows[i]);
      emit dataChanged(index(at), index(at));
    }
  }
}

int TestListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant TestListModel::data(const QModelIndex& index, int role) const {
  // Turns away invalid, out-of-range and child indexes, so the access to `rows_` below stays in
  // bounds.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
    return {};
  }
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case IsSuiteRole:
      return row.isSuite;
    case KeyRole:
      return row.key;
    case TitleRole:
      return row.title;
    case DimTitleRole:
      return row.dimTitle;
    case SymbolRole:
      switch (row.status) {
        case SuiteStatus::running:
          return QString();
        case SuiteStatus::passed:
          return QStringLiteral("checkmark.circle.fill");
        case SuiteStatus::failed:
          return QStringLiteral("xmark.octagon.fill");
        case SuiteStatus::waiting:
          return QStringLiteral("circle");
        case SuiteStatus::conditional:
          return QStringLiteral("circle.dashed");
      }
      return {};
    case SymbolColorRole:
      switch (row.status) {
        case SuiteStatus::passed:
          return QColor(0x34, 0xa8, 0x53);
        case SuiteStatus::failed:
          return QColor(0xd9, 0x30, 0x25);
        default:
          // Faint: the tertiary style.
          return QColor(0x8e, 0x8e, 0x93, 0x90);
      }
    case SpinningRole:
      return row.status == SuiteStatus::running;
    case ToolTipRole:
      return row.status == SuiteStatus::conditional ? tr("Runs only when enabled") : QString();
    case DetailRole:
      return row.detail;
    case FailuresRole:
      return row.failures;
    case OpenRole:
      return row.open;
    case SuiteNameRole:
      return row.suiteName;
    default:
      return {};
  }
}

// Delegates bind to these names, so a new role needs an entry here as well as a case in `data`.
QHash<int, QByteArray> TestListModel::roleNames() const {
  return {{IsSuiteRole, "isSuite"},   {KeyRole, "key"},         {TitleRole, "title"},
          {DimTitleRole, "dimTitle"}, {SymbolRole, "symbol"},   {SymbolColorRole, "symbolColor"},
          {SpinningRole, "spinning"}, {ToolTipRole, "toolTip"}, {DetailRole, "detail"},
          {FailuresRole, "failures"}, {OpenRole, "open"},       {SuiteNameRole, "suiteName"}};
}

}  // namespace ruvo
