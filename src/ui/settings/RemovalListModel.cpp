/*
 * Merges the removals of the relay and file-server health books into one flat, read-only list for
 * QML. A change to either book in the settings triggers reload, which rebuilds all rows through
 * ordered; data then only formats what is stored in rows_.
 */
#include "ui/settings/RemovalListModel.hpp"

#include <algorithm>

#include "messenger/Messenger.hpp"
#include "ui/common/AppContext.hpp"
#include "ui/common/LocaleFormat.hpp"

namespace ruvo {

RemovalListModel::RemovalListModel(QObject* parent)
    : RemovalListModel(AppContext::current()->messenger(), parent) {}

RemovalListModel::RemovalListModel(Messenger* messenger, QObject* parent)
    : QAbstractListModel(parent), messenger_(messenger), format_(std::make_unique<LocaleFormat>()) {
  // reload reads through messenger_, so without a messenger it is neither connected nor called.
  if (!messenger) return;
  connect(&messenger->settings, &AppSettings::changed, this, [this](AppSettings::Key key) {
    if (key == AppSettings::Key::relayHealth || key == AppSettings::Key::fileServerHealth) {
      reload();
    }
  });
  reload();
}

// Defined here because the header only declares LocaleFormat, and unique_ptr needs the full type
// to delete it.
RemovalListModel::~RemovalListModel() = default;

std::vector<RelayHealthBook::Removal> RemovalListModel::ordered(
    const RelayHealthBook& relays, const RelayHealthBook& fileServers) {
  std::vector<RelayHealthBook::Removal> all = relays.removals;
  all.insert(all.end(), fileServers.removals.begin(), fileServers.removals.end());
  // Stability keeps relays ahead of file servers on equal dates: relay dates 3, 1 and file-server
  // dates 3, 2 give relay 3, file server 3, file server 2, relay 1.
  std::stable_sort(all.begin(), all.end(),
                   [](const auto& a, const auto& b) { return a.date > b.date; });
  return all;
}

int RemovalListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : count();
}

QVariant RemovalListModel::data(const QModelIndex& index, int role) const {
  // Turns away rows out of range and indexes of other models, so the row can be used on rows_
  // below without another test.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
    return {};
  }
  const RelayHealthBook::Removal& removal = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case UrlRole:
      return QString::fromStdString(removal.url);
    case ReasonRole:
      return QString::fromStdString(removal.reason);
    case DateTextRole:
      // Abbreviated month, day, hour (with the locale's day period) and minute.
      return format_->dateWithSkeleton(removal.date, QStringLiteral("MMMdjmm"));
    default:
      return {};
  }
}

QHash<int, QByteArray> RemovalListModel::roleNames() const {
  return {{UrlRole, "url"}, {ReasonRole, "reason"}, {DateTextRole, "dateText"}};
}

void RemovalListModel::reload() {
  // Taken before the reset, because the model reset does not notify the count property;
  // countChanged is emitted only when the number differs.
  const int before = count();
  beginResetModel();
  rows_ = ordered(messenger_->settings.relayHealth(), messenger_->settings.fileServerHealth());
  endResetModel();
  if (count() != before) emit countChanged();
}

}  // namespace ruvo
