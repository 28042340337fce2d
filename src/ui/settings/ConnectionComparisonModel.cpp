/*
 * Serves the route comparison to QML as a flat, fixed-length list. The constructor fills rows_
 * from the options function, and a change of the proxy mode or the DNS mode runs refresh(), which
 * rebuilds the rows and announces them all. data() hands out the stored texts, derives colour,
 * bars and meter name from the row's level, and reads the marked row from the settings at call
 * time.
 */
#include "ui/settings/ConnectionComparisonModel.hpp"

#include "messenger/Messenger.hpp"
#include "ui/common/AppContext.hpp"

namespace ruvo {

namespace Comparison = ConnectionSecurityComparison;

ConnectionComparisonModel::ConnectionComparisonModel(QObject* parent)
    : ConnectionComparisonModel(AppContext::current()->messenger()->settings,
                                Comparison::standardOptions, parent) {}

ConnectionComparisonModel::ConnectionComparisonModel(AppSettings& settings, Options options,
                                                     QObject* parent)
    : QAbstractListModel(parent), settings_(&settings), options_(std::move(options)) {
  rows_ = options_(settings.allowsPlainLookups());
  connect(&settings, &AppSettings::changed, this, [this](AppSettings::Key key) {
    if (key == AppSettings::Key::proxyMode || key == AppSettings::Key::dnsMode) refresh();
  });
}

void ConnectionComparisonModel::refresh() {
  // Without rows the last index would be row -1, which is no valid index to announce.
  if (!settings_ || rows_.empty()) return;
  // The rows are fixed; their texts and the marked one change in place.
  rows_ = options_(settings_->allowsPlainLookups());
  // No roles are named, so views reread all of them. That moves the mark too: the old and the new
  // row both report SelectedRole afresh. The options function must keep returning the same number
  // of rows, as no insertion or removal is signalled.
  emit dataChanged(index(0), index(static_cast<int>(rows_.size()) - 1));
}

int ConnectionComparisonModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ConnectionComparisonModel::data(const QModelIndex& index, int role) const {
  // Rejects the root, child indexes and rows past the end, so the unsigned cast below never sees a
  // negative row.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
    return {};
  }
  const Comparison::Option& row = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
    case NameRole:
      return row.name;
    case RatingRole:
      return row.rating;
    case DetailRole:
      return row.detail;
    case LevelRole:
      return row.level;
    case LevelColorRole:
      return Comparison::levelColor(row.level);
    case FilledBarsRole:
      return Comparison::filledBars(row.level);
    case MeterNameRole:
      return Comparison::meterName(row.level);
    case SelectedRole:
      return settings_ && settings_->proxyMode() == row.mode;
    default:
      return {};
  }
}

QHash<int, QByteArray> ConnectionComparisonModel::roleNames() const {
  return {
      {NameRole, "name"},           {RatingRole, "rating"},         {DetailRole, "detail"},
      {LevelRole, "level"},         {LevelColorRole, "levelColor"}, {FilledBarsRole, "filledBars"},
      {MeterNameRole, "meterName"}, {SelectedRole, "selected"}};
}

}  // namespace ruvo
