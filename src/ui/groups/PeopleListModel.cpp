/*
 * Keeps the rows and answers for them by row and role; setRows() compares ids to choose between a
 * redraw and a reset.
 */
#include "ui/groups/PeopleListModel.hpp"

#include <algorithm>

namespace ruvo {

int PeopleListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : count();
}

QVariant PeopleListModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
    return {};
  }
  const Values& values = rows_[static_cast<std::size_t>(index.row())];
  // Qt::UserRole + 1 gives slot 0, the id; Qt::DisplayRole gives a negative slot and so no value.
  const int slot = role - (Qt::UserRole + 1);
  if (slot < 0 || slot >= static_cast<int>(values.size())) return {};
  return values[static_cast<std::size_t>(slot)];
}

void PeopleListModel::setRows(std::vector<Values> rows) {
  // front() needs at least one value in each row; lists of different lengths compare as unequal.
  const bool sameIds =
      std::equal(rows.begin(), rows.end(), rows_.begin(), rows_.end(),
                 [](const Values& a, const Values& b) { return a.front() == b.front(); });
  if (sameIds) {
    if (rows == rows_) return;
    rows_ = std::move(rows);
    // The ids match but the rows differ, so there is at least one row and count() - 1 is a valid
    // row.
    emit dataChanged(index(0), index(count() - 1));
    return;
  }
  const int before = count();
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
  if (count() != before) emit countChanged();
}

}  // namespace ruvo
