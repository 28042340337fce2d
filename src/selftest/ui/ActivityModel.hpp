#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <memory>
#include <vector>

#include "selftest/TestRunLog.hpp"

namespace ruvo {

class LocaleFormat;

// The activity section of the test-host window: the log's Tor phase changes, newest first, each
// with its time as hour, minute and second in the user's locale. Main thread only.
class ActivityModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The test-host window's model makes it.")

 public:
  enum Role { TimeTextRole = Qt::UserRole + 1, TextRole };

  explicit ActivityModel(QObject* parent = nullptr);
  ~ActivityModel() override;

  // Takes the log's events; shows them (nothing changes when they are the ones shown).
  void show(const std::vector<TestRunLog::Event>& events);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 private:
  std::unique_ptr<LocaleFormat> format_;
  std::vector<TestRunLog::Event> events_;
};

}  // namespace ruvo
