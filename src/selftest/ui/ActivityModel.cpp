#include "selftest/ui/ActivityModel.hpp"

#include <algorithm>

#include "ui/common/LocaleFormat.hpp"

namespace ruvo {

ActivityModel::ActivityModel(QObject* parent)
    : QAbstractListModel(parent), format_(std::make_unique<LocaleFormat>()) {}

ActivityModel::~ActivityModel() = default;

void ActivityModel::show(const std::vector<TestRunLog::Event>& events) {
  if (events == events_) return;
  // New events come on top and the oldest fall off the bottom: rows are inserted and removed
  // there, so a view keeps its place. Anything else is a new list.
  const auto newest =
      events_.empty() ? events.end() : std::find(events.begin(), events.end(), events_.front());
  const auto added = static_cast<std::size_t>(newest - events.begin());
  const std::size_t kept = events.size() - added;
  const bool onTop = events_.empty() || (newest != events.end() && kept <= events_.size() &&
                                         std::equal(newest, events.end(), events_.begin()));
  if (!onTop) {
    beginResetModel();
    events_ = events;
    endResetModel();
    return;
  }
  if (kept < events_.size()) {
    beginRemoveRows({}, static_cast<int>(kept), static_cast<int>(events_.size()) - 1);
    events_.resize(kept);
    endRemoveRows();
  }
  if (added > 0) {
    beginInsertRows({}, 0, static_cast<int>(added) - 1);
    events_.insert(events_.begin(), events.begin(), newest);
    endInsertRows();
  }
}

int ActivityModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(events_.size());
}

QVariant ActivityModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
    return {};
  }
  const TestRunLog::Event& event = events_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case TimeTextRole:
      return format_->dateWithSkeleton(std::chrono::time_point_cast<Date::duration>(event.time),
                                       QStringLiteral("jms"));
    case TextRole:
      return event.text;
    default:
      return {};
  }
}

QHash<int, QByteArray> ActivityModel::roleNames() const {
  return {{TimeTextRole, "timeText"}, {TextRole, "text"}};
}

}  // namespace ruvo
