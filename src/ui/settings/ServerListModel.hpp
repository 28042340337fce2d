#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QPointer>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.hpp"

namespace ruvo {

class AppSettings;
class LocaleFormat;
class Messenger;
class RelayPool;

// The rows of one of the settings' server lists (relays or file servers), in the stored order:
// each server's URL, its health line and whether it may be removed (not while it is the only
// one); relays also tell whether the pool holds an open connection to them. Follows the list,
// its health book, the catalogs and the pool's connections. Main thread only.
class ServerListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  enum class Kind { relays, fileServers };
  enum Role {
    UrlRole = Qt::UserRole + 1,
    // Relays: an open connection to it (a green dot); else false (grey).
    ConnectedRole,
    StatusTextRole,
    // The status line is a failure's, drawn in the warning colour.
    WarningRole,
    // The server came from the signed list of extra backups.
    ListedRole,
    RemovableRole,
  };

  // Takes the kind, the messenger (none: an empty list) and the clock of relative times, which
  // must outlive the model.
  ServerListModel(Kind kind, Messenger* messenger, const platform::Clock& clock,
                  QObject* parent = nullptr);
  ~ServerListModel() override;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  int count() const { return static_cast<int>(urls_.size()); }

 signals:
  void countChanged();

 private:
  void reload();
  void refresh();

  Kind kind_;
  QPointer<Messenger> messenger_;
  const platform::Clock* clock_;
  std::unique_ptr<LocaleFormat> format_;
  std::vector<std::string> urls_;
};

}  // namespace ruvo
