#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QPointer>
#include <QUuid>
#include <memory>
#include <optional>
#include <vector>

#include "protocol/Date.hpp"

namespace ruvo {

class ChatGroup;
class Contact;
class Messenger;
class ModelContext;
class ModelWatcher;
class SaveWatcher;
struct DidSave;

// The chat list of the main window: every contact, whatever its state, and every group not
// declined, newest activity first. It follows the store: inserts and deletions arrive with the
// context's saves, and a row's own fields (name, state, last message, activity) are watched, so
// a row redraws, and moves to the top on newer activity, as soon as its model changes. Group
// rows show what the group screens decide for them (name, subtitle, badge, timer mark). Main
// thread only.
class ChatListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  enum Role {
    IdRole = Qt::UserRole + 1,
    IsGroupRole,
    NameRole,
    StatusTextRole,
    VerifiedRole,
    TimerOnRole,
    UnreadRole,  // the badge's text; empty for no badge
    InitialRole,
    HueRole,
  };
  Q_ENUM(Role)

  // One element of the list: a contact or a group, with the date it is sorted by.
  struct Chat {
    QUuid id;
    std::shared_ptr<Contact> contact;
    std::shared_ptr<ChatGroup> group;
    Date date;
  };

  // Takes the messenger of the app's context (none: an empty list).
  explicit ChatListModel(QObject* parent = nullptr);
  explicit ChatListModel(Messenger* messenger, QObject* parent = nullptr);
  ~ChatListModel() override;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  int count() const { return static_cast<int>(rows_.size()); }
  // For moving through the list by keyboard: takes a chat's id as the router writes ids and
  // returns its row (-1 when it has none); takes a row and returns its chat's id (empty when there
  // is no such row).
  Q_INVOKABLE int rowOf(const QString& chatId) const;
  Q_INVOKABLE QString idAt(int row) const;

  // Takes a context; returns its chats in list order: the contacts, then the groups whose stored
  // state is not "declined", each newest first in a stable sort of their query, then the whole
  // list stably sorted newest first (equal dates: contacts before groups, query order kept).
  static std::vector<Chat> chats(ModelContext& context);

 signals:
  void countChanged();

 private:
  struct Values {
    QString name;
    QString statusText;
    QString initial;
    QString unread;
    double hue = 0;
    bool verified = false;
    bool timerOn = false;
    bool operator==(const Values&) const = default;
  };
  // A row reads its texts only once the view asks for them: a list of many chats shows a few,
  // and reading a chat's texts means going through its messages. Until then it watches only
  // what its place in the list follows.
  struct Row {
    Chat chat;
    mutable std::optional<Values> values;
    std::unique_ptr<ModelWatcher> watcher;
  };

  // Brings rows, order and membership in line with the context.
  void sync();
  // Takes a chat; returns its row, values read and watched.
  Row makeRow(const Chat& chat);
  // Takes a row; reads its values again (and watches them anew).
  void readValues(const Row& row) const;
  // Takes a row; forgets its values and watches only its date (and a group's state).
  void watchPlace(Row& row);
  // Takes a row; returns its values, read now when the view had not asked for them yet.
  const Values& valuesOf(const Row& row) const;
  // Takes a save's notice; returns true when it may add or take away rows: a chat made or
  // deleted, or a group without a row changed. Rows follow their own changes themselves.
  bool changesMembership(const DidSave& notice) const;
  // Takes a chat id whose watched fields changed; redraws its row, moves it to its place by its
  // new date, or takes it away once it is a declined group.
  void rowChanged(const QUuid& id);
  // Takes the index of a row whose date changed; moves it to where the list's order puts it.
  void moveToPlace(int from);

  QPointer<Messenger> messenger_;
  std::vector<Row> rows_;
  std::unique_ptr<SaveWatcher> saves_;
};

}  // namespace ruvo
