#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <vector>

namespace ruvo {

class ChatMessage;
class Messenger;
class SaveWatcher;

// The messages of one chat (a contact or a group, by id), oldest first, read only: the text and
// its direction. Read again after each save of the context. Main thread only.
class MessageListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  // The chat's id as the router writes ids; empty or unknown: no messages.
  Q_PROPERTY(QString chatId READ chatId WRITE setChatId NOTIFY chatIdChanged)

 public:
  enum Role { IdRole = Qt::UserRole + 1, BodyRole, OutgoingRole };
  Q_ENUM(Role)

  // Takes the messenger of the app's context.
  explicit MessageListModel(QObject* parent = nullptr);
  explicit MessageListModel(Messenger* messenger, QObject* parent = nullptr);
  ~MessageListModel() override;

  QString chatId() const;
  void setChatId(const QString& id);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 signals:
  void chatIdChanged();

 private:
  struct Row {
    QString id;
    QString body;
    bool outgoing = false;
  };
  void reload();

  QPointer<Messenger> messenger_;
  std::unique_ptr<SaveWatcher> saves_;
  QUuid chat_;
  std::vector<Row> rows_;
};

}  // namespace ruvo
