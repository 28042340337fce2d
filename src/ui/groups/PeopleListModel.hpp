#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QVariant>
#include <vector>

namespace ruvo {

// The common half of the group sheets' lists of people: rows of values by role, the first role
// being the row's id. A new set of rows with the same ids in the same order redraws in place;
// any other set replaces the list. Main thread only.
class PeopleListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  int count() const { return static_cast<int>(rows_.size()); }

 signals:
  void countChanged();

 protected:
  // One row: its values for the roles Qt::UserRole + 1 onwards, in role order (the id first).
  using Values = std::vector<QVariant>;
  // Takes the rows to show; shows them.
  void setRows(std::vector<Values> rows);

 private:
  std::vector<Values> rows_;
};

}  // namespace ruvo
