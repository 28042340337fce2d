#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QSet>
#include <QString>
#include <QStringList>
#include <vector>

#include "selftest/TestProgress.hpp"
#include "selftest/ui/TestRunTexts.hpp"

namespace ruvo {

// The test list of the test-host window as rows: with the filter "All", a header row per suite
// (in the order of its first entry) followed, while the suite is open, by its entries; with
// "Running" or "Failed", only those entries, each titled with its suite. Worked out at each
// refresh of the window from one snapshot and one now, and applied as changes of rows, never as
// a reset. Main thread only.
class TestListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The test-host window's model makes it.")

 public:
  enum class Filter { All, Running, Failed };
  enum Role {
    IsSuiteRole = Qt::UserRole + 1,
    KeyRole,
    TitleRole,
    // The title in the secondary style (a conditional entry).
    DimTitleRole,
    // The icon's symbol; empty for a running status, which spins instead.
    SymbolRole,
    SymbolColorRole,
    SpinningRole,
    ToolTipRole,
    // Entry rows: the time; suite rows: "finished of counted".
    DetailRole,
    FailuresRole,
    OpenRole,
    SuiteNameRole,
  };

  explicit TestListModel(QObject* parent = nullptr);

  // Takes the entries, the filter, the suites the user opened and now; shows their rows.
  void show(const std::vector<TestProgress::Entry>& entries, Filter filter,
            const QSet<QString>& expanded, TestRunTexts::SteadyTime now);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  struct Row {
    bool isSuite = false;
    QString key;
    QString title;
    bool dimTitle = false;
    TestRunTexts::SuiteStatus status = TestRunTexts::SuiteStatus::waiting;
    QString detail;
    QStringList failures;
    bool open = false;
    QString suiteName;
    bool operator==(const Row&) const = default;
  };
  const std::vector<Row>& rows() const noexcept { return rows_; }

 private:
  // Takes the rows to show; moves the shown ones there by removals, moves, insertions and
  // changes of single rows.
  void update(std::vector<Row> rows);

  std::vector<Row> rows_;
};

}  // namespace ruvo
