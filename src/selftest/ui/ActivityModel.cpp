#include "selftest/ui/ActivityModel.hpp"

#include "ui/common/LocaleFormat.hpp"

namespace ruvo {

ActivityModel::ActivityModel(QObject* parent)
    : QAbstractListModel(parent), format_(std::make_unique<LocaleFormat>()) {}

ActivityModel::~ActivityModel() = default;

void ActivityModel::show(const std::vector<TestRunLog::Event>& events) {
  if (events == events_) return;
  beginResetModel();
  events_ = events;
  endResetModel();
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
