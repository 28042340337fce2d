#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QPointer>
#include <memory>
#include <vector>

#include "relay/RelayHealthBook.hpp"

namespace ruvo {

class LocaleFormat;
class Messenger;

// The servers that automatic maintenance took out of the user's lists: the relay book's
// removals, then the file-server book's, newest first (equal dates keep that order). Follows
// both health books. Main thread only.
class RemovalListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  enum Role { UrlRole = Qt::UserRole + 1, ReasonRole, DateTextRole };

  // Takes the messenger of the app's context.
  explicit RemovalListModel(QObject* parent = nullptr);
  // Takes the messenger (none: no rows), which must outlive the model.
  explicit RemovalListModel(Messenger* messenger, QObject* parent = nullptr);
  ~RemovalListModel() override;

  // Takes both books; returns their removals in the order shown. Never throws beyond allocation.
  static std::vector<RelayHealthBook::Removal> ordered(const RelayHealthBook& relays,
                                                       const RelayHealthBook& fileServers);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  int count() const { return static_cast<int>(rows_.size()); }

 signals:
  void countChanged();

 private:
  void reload();

  QPointer<Messenger> messenger_;
  std::unique_ptr<LocaleFormat> format_;
  std::vector<RelayHealthBook::Removal> rows_;
};

}  // namespace ruvo
