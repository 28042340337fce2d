/*
 * Keeps a copy of the stored URLs as its rows and looks up everything else when the view asks for
 * it. Settings and pool signals end in one of two steps: reload() takes over a changed list, while
 * refresh() makes the view read the same rows again. Without a messenger the list stays empty.
 */
#include "ui/settings/ServerListModel.hpp"

#include "messenger/AppSettings.hpp"
#include "messenger/Messenger.hpp"
#include "relay/RelayPool.hpp"
#include "ui/common/LocaleFormat.hpp"
#include "ui/settings/RelayHealthLabel.hpp"

namespace ruvo {

ServerListModel::ServerListModel(Kind kind, Messenger* messenger, const platform::Clock& clock,
                                 QObject* parent)
    : QAbstractListModel(parent),
      kind_(kind),
      messenger_(messenger),
      clock_(&clock),
      format_(std::make_unique<LocaleFormat>()) {
  // Leaves before the connections and before reload(), which dereferences the messenger.
  if (!messenger) return;
  const bool relays = kind == Kind::relays;
  connect(&messenger->settings, &AppSettings::changed, this, [this, relays](AppSettings::Key key) {
    using Key = AppSettings::Key;
    if (key == (relays ? Key::relays : Key::fileServers)) {
      reload();
    } else if (key == (relays ? Key::relayHealth : Key::fileServerHealth) ||
               key == Key::serverList || key == Key::proxyMode) {
      // The catalog merges the signed list only off the direct route.
      refresh();
    }
  });
  if (relays) {
    connect(messenger->relays.get(), &RelayPool::connectionStatesChanged, this,
            &ServerListModel::refresh);
  }
  reload();
}

ServerListModel::~ServerListModel() = default;

int ServerListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : count();
}

QVariant ServerListModel::data(const QModelIndex& index, int role) const {
  // The index check keeps the row inside urls_. The messenger is tested separately because it can
  // be destroyed while rows remain.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) ||
      !messenger_) {
    return {};
  }
  const std::string& url = urls_[static_cast<std::size_t>(index.row())];
  const bool relays = kind_ == Kind::relays;
  switch (role) {
    case UrlRole:
      return QString::fromStdString(url);
    case ConnectedRole: {
      if (!relays) return false;
      const auto states = messenger_->relays->connectionStates();
      const auto found = states.find(url);
      // A relay the pool has no state for counts as not connected.
      return found != states.end() && found->second;
    }
    case RemovableRole:
      // The same for all rows: with two servers both may be removed, with one neither.
      return urls_.size() >= 2;
    default:
      break;
  }
  // Only the roles that need the health label get here; those answered above return without
  // building it.
  const AppSettings& settings = messenger_->settings;
  const RelayHealthBook& book = relays ? settings.relayHealth() : settings.fileServerHealth();
  std::optional<RelayHealthBook::Record> record;
  if (const auto found = book.records.find(url); found != book.records.end()) {
    record = found->second;
  }
  // Taken at each read, so a relative time moves on only when something makes the view read the
  // row again.
  const Date now = std::chrono::time_point_cast<Date::duration>(clock_->now());
  const RelayHealthLabel label = RelayHealthLabel::make(
      url, record, relays ? settings.relayCatalog() : settings.fileServerCatalog(), now, *format_);
  switch (role) {
    case StatusTextRole:
      return label.statusText;
    case WarningRole:
      return label.level == RelayHealthLabel::Level::warning;
    case ListedRole:
      return label.listed;
    default:
      return {};
  }
}

QHash<int, QByteArray> ServerListModel::roleNames() const {
  return {{UrlRole, "url"},         {ConnectedRole, "connected"}, {StatusTextRole, "statusText"},
          {WarningRole, "warning"}, {ListedRole, "listed"},       {RemovableRole, "removable"}};
}

void ServerListModel::reload() {
  const AppSettings& settings = messenger_->settings;
  const std::vector<std::string>& now =
      kind_ == Kind::relays ? settings.relays() : settings.fileServers();
  // An unchanged list is only refreshed, since a reset would make the view drop its rows and
  // position.
  if (now == urls_) {
    refresh();
    return;
  }
  const int before = count();
  beginResetModel();
  urls_ = now;
  endResetModel();
  // Sent after the reset, when the rows already match. Replacing three servers by three others
  // resets the rows without this signal.
  if (count() != before) emit countChanged();
}

void ServerListModel::refresh() {
  // An empty list has no valid first or last index to announce: count() - 1 would be -1.
  if (urls_.empty()) return;
  emit dataChanged(index(0), index(count() - 1));
}

}  // namespace ruvo
