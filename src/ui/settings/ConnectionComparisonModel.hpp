#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QPointer>
#include <functional>
#include <vector>

#include "ui/settings/ConnectionSecurityComparison.hpp"

namespace ruvo {

// The rows of the connection privacy comparison under the network tab's route picker: each way of
// reaching relays with its rating, meter and explanation, the chosen one marked. Follows the
// route and the DNS choice (the direct row's detail). It only displays. Main thread only.
class ConnectionComparisonModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT

 public:
  enum Role {
    NameRole = Qt::UserRole + 1,
    RatingRole,
    DetailRole,
    LevelRole,
    LevelColorRole,
    FilledBarsRole,
    MeterNameRole,
    SelectedRole,
  };

  using Options = std::function<std::vector<ConnectionSecurityComparison::Option>(bool)>;

  // Takes the settings of the app context's messenger; shows the standard options.
  explicit ConnectionComparisonModel(QObject* parent = nullptr);
  // Takes the settings (which outlive the model) and the options for a given plain-lookup flag.
  ConnectionComparisonModel(AppSettings& settings,
                            Options options = ConnectionSecurityComparison::standardOptions,
                            QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 private:
  void refresh();

  QPointer<AppSettings> settings_;
  Options options_;
  std::vector<ConnectionSecurityComparison::Option> rows_;
};

}  // namespace ruvo
