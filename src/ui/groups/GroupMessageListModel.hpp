#pragma once

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QIdentityProxyModel>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <memory>
#include <optional>

namespace ruvo {

struct DidSave;
class Messenger;
class MessageListModel;
class SaveWatcher;

// The messages of one group as its rows draw them: the bubble's values of the one-to-one chat
// (MessageListModel's roles), plus what a group row adds: whether a message is the user's own,
// another member's or a notice of the group (incoming without a sender), the sender's name
// ("Someone" when it has none or it does not open) and, for the user's own messages, how many
// of the others confirmed delivery. Follows the group's saves. Main thread only.
class GroupMessageListModel : public QIdentityProxyModel {
  Q_OBJECT
  QML_ELEMENT
  // The group's id as the router writes ids; empty or unknown: no messages.
  Q_PROPERTY(QString groupId READ groupId WRITE setGroupId NOTIFY groupIdChanged)
  Q_PROPERTY(QDateTime now READ now WRITE setNow NOTIFY nowChanged)
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  enum Role {
    // Past every role of MessageListModel.
    RowKindRole = Qt::UserRole + 100,
    SenderNameRole,
    DeliveryTextRole,
  };
  Q_ENUM(Role)
  // Capitalised: QML reaches enum values only by upper-case names.
  enum class RowKind { Own, Other, Notice };
  Q_ENUM(RowKind)

  // Takes the messenger of the app's context.
  explicit GroupMessageListModel(QObject* parent = nullptr);
  // Takes the messenger (may be null: no messages), which outlives the model; time stamps in the
  // process's locale and zone.
  explicit GroupMessageListModel(Messenger* messenger, QObject* parent = nullptr);
  ~GroupMessageListModel() override;

  QString groupId() const;
  void setGroupId(const QString& id);
  QDateTime now() const;
  void setNow(const QDateTime& now);
  int count() const { return rowCount(); }

  // Takes a message's id; sends that failed message of the user's again.
  Q_INVOKABLE void retry(const QString& messageId);

  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 signals:
  void groupIdChanged();
  void nowChanged();
  void countChanged();

 private:
  // Takes what a save changed; redraws the rows whose delivery it may have changed.
  void applySave(const DidSave& save);
  // Takes nothing; returns the number of other members of the current epoch, none without a
  // session that opens.
  std::optional<int> readOtherMembers() const;

  QPointer<Messenger> messenger_;
  std::unique_ptr<MessageListModel> messages_;
  std::unique_ptr<SaveWatcher> saves_;
  QUuid group_;
  std::optional<int> otherMembers_;
};

}  // namespace ruvo
