#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QTimeZone>
#include <QUuid>
#include <memory>
#include <optional>
#include <vector>

#include "protocol/Date.hpp"

namespace ruvo {

class ChatMessage;
struct DidSave;
class LocaleFormat;
class Messenger;
class SaveWatcher;

// The messages of one chat (a contact or a group, by id), oldest first, as the bubbles draw
// them: the text or file name, the direction, what kind of content it is, the delivery status
// of a sent message and the time stamp against the reference time `now`. Read again after each
// save of the context; rows that stay keep their place (a view does not jump), new ones are
// inserted where they sort. Main thread only.
class MessageListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  // The chat's id as the router writes ids; empty or unknown: no messages.
  Q_PROPERTY(QString chatId READ chatId WRITE setChatId NOTIFY chatIdChanged)
  // The reference time of the time stamps (which messages are of today or yesterday); an
  // invalid one takes the clock's time when the chat is read.
  Q_PROPERTY(QDateTime now READ now WRITE setNow NOTIFY nowChanged)
  Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

 public:
  enum Role {
    IdRole = Qt::UserRole + 1,
    BodyRole,
    OutgoingRole,
    KindRole,
    StatusRole,
    TimeTextRole,
    ExpiresAtRole,
    // A text made only of emoji, drawn larger in the colour emoji font.
    EmojiOnlyRole,
  };
  Q_ENUM(Role)
  // What the bubble shows: a file message is a file even when this version cannot read it.
  // Capitalised: QML reaches enum values only by upper-case names.
  enum class Kind { Text, File, Unsupported };
  Q_ENUM(Kind)
  // The delivery status a sent message shows; received messages show none, whatever is stored.
  enum class Status { None, Sending, Sent, Delivered, Failed };
  Q_ENUM(Status)

  // Takes the messenger of the app's context.
  explicit MessageListModel(QObject* parent = nullptr);
  // Takes the messenger (may be null: no messages); time stamps in the process's locale and
  // zone unless a formatter and its zone are given.
  explicit MessageListModel(Messenger* messenger, QObject* parent = nullptr);
  MessageListModel(Messenger* messenger, std::unique_ptr<LocaleFormat> format,
                   const QTimeZone& zone, QObject* parent = nullptr);
  ~MessageListModel() override;

  QString chatId() const;
  void setChatId(const QString& id);
  const QDateTime& now() const noexcept { return now_; }
  void setNow(const QDateTime& now);

  // Takes a message's id; sends that message again (its upload or its queued event). A message
  // that is gone or not a failed outgoing one is left alone.
  Q_INVOKABLE void retry(const QString& messageId);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 signals:
  void chatIdChanged();
  void nowChanged();
  void countChanged();

 private:
  struct Row {
    QString id;
    QString body;
    bool emojiOnly = false;
    bool outgoing = false;
    Kind kind = Kind::Text;
    Status status = Status::None;
    Date date;
    QDateTime expiresAt;
    bool operator==(const Row&) const = default;
  };
  static Row rowOf(const ChatMessage& message);
  // Takes what a save changed; updates the rows of this chat's messages it names.
  void applySave(const DidSave& save);
  void reload();
  QString timeText(const Row& row) const;

  QPointer<Messenger> messenger_;
  std::unique_ptr<LocaleFormat> format_;
  QTimeZone zone_;
  std::unique_ptr<SaveWatcher> saves_;
  QUuid chat_;
  QDateTime now_;
  std::vector<Row> rows_;
};

}  // namespace ruvo
