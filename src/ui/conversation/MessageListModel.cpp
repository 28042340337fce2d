/*
 * Keeps the messages of one chat as plain rows and tells the view exactly which of them changed.
 * Choosing a chat reads it whole through reload(), while a save of the context arrives at
 * applySave(), which patches or appends single rows and falls back to reload() when order or
 * membership is in doubt. Both build rows with rowOf() and compare them by value, so an unchanged
 * row causes no signal. Time stamps are not stored in the rows; data() formats them on request
 * against the reference time.
 */
#include "ui/conversation/MessageListModel.hpp"

#include <QSet>
#include <QThread>
#include <algorithm>

#include "messenger/Messenger.hpp"
#include "model/ChatGroup.hpp"
#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"
#include "model/ModelContext.hpp"
#include "ui/common/AppContext.hpp"
#include "ui/common/EmojiText.hpp"
#include "ui/common/LocaleFormat.hpp"
#include "ui/common/Router.hpp"
#include "ui/common/SaveWatcher.hpp"
#include "ui/conversation/MessageTimeText.hpp"

namespace ruvo {

MessageListModel::MessageListModel(QObject* parent)
    : MessageListModel(AppContext::current() ? AppContext::current()->messenger() : nullptr,
                       parent) {}

MessageListModel::MessageListModel(Messenger* messenger, QObject* parent)
    : MessageListModel(messenger, std::make_unique<LocaleFormat>(), QTimeZone::systemTimeZone(),
                       parent) {}

MessageListModel::MessageListModel(Messenger* messenger, std::unique_ptr<LocaleFormat> format,
                                   const QTimeZone& zone, QObject* parent)
    : QAbstractListModel(parent), messenger_(messenger), format_(std::move(format)), zone_(zone) {
  if (messenger_) {
    // Without a messenger there is no watcher. The callback captures this, so the model owns the
    // watcher and it goes away with the model.
    saves_ = std::make_unique<SaveWatcher>(messenger_->context, messenger_, this,
                                           [this](const DidSave& save) { applySave(save); });
  }
}

// Defined here because the header only forward-declares LocaleFormat and SaveWatcher, and a
// unique_ptr needs the complete type to delete its object.
MessageListModel::~MessageListModel() = default;

QString MessageListModel::chatId() const { return chat_.isNull() ? QString() : idText(chat_); }

void MessageListModel::setChatId(const QString& id) {
  // Text that is not a UUID parses to the null id, so an empty and a malformed id both mean no
  // chat, and reload() then clears the rows.
  const QUuid parsed = QUuid::fromString(id);
  if (parsed == chat_) return;
  chat_ = parsed;
  reload();
  emit chatIdChanged();
}

void MessageListModel::setNow(const QDateTime& now) {
  if (now == now_) return;
  now_ = now;
  emit nowChanged();
  if (!rows_.empty()) {
    // Only the time stamp depends on the reference time, so the other roles are left alone. The
    // end index is inclusive, hence the minus one and the check for an empty list.
    emit dataChanged(index(0), index(static_cast<int>(rows_.size()) - 1), {TimeTextRole});
  }
}

void MessageListModel::retry(const QString& messageId) {
  Q_ASSERT(QThread::currentThread() == thread());
  if (!messenger_) return;
  const auto message = messenger_->messageWithID(QUuid::fromString(messageId));
  // The status is checked on the stored message and not on the row, so a second call after the
  // status has moved on from failed does nothing.
  if (!message || !message->outgoing() || message->status() != ChatMessage::Status::failed) return;
  messenger_->retryMessage(message);
}

MessageListModel::Row MessageListModel::rowOf(const ChatMessage& message) {
  Row row;
  row.id = idText(message.id());
  row.outgoing = message.outgoing();
  // The order matters: a message that has a file and is also unsupported counts as a file and
  // keeps its body.
  row.kind = message.hasFile()         ? Kind::File
             : message.isUnsupported() ? Kind::Unsupported
                                       : Kind::Text;
  // An unsupported message never shows its body.
  if (row.kind != Kind::Unsupported) row.body = QString::fromStdString(message.body());
  row.emojiOnly = row.kind == Kind::Text && isEmojiOnly(row.body);
  // A received message skips the switch and keeps the default None.
  if (row.outgoing) {
    switch (message.status()) {
      case ChatMessage::Status::sending:
        row.status = Status::Sending;
        break;
      case ChatMessage::Status::sent:
        row.status = Status::Sent;
        break;
      case ChatMessage::Status::delivered:
        row.status = Status::Delivered;
        break;
      case ChatMessage::Status::failed:
        row.status = Status::Failed;
        break;
      case ChatMessage::Status::received:
        row.status = Status::None;
        break;
    }
  }
  row.date = message.date();
  if (const auto expires = message.expiresAt()) {
    row.expiresAt =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(secondsSince1970(*expires) * 1000.0));
  }
  return row;
}

void MessageListModel::applySave(const DidSave& save) {
  if (!messenger_ || chat_.isNull()) return;
  const auto isChat = [](const PersistentIdentifier& id) {
    return id.entity == Entity::contact || id.entity == Entity::chatGroup;
  };
  // A deleted message can no longer say whose it was, and a chat that comes or goes changes
  // every row: read afresh.
  const auto deletedMessageOrChat = [&](const PersistentIdentifier& id) {
    return id.entity == Entity::chatMessage || isChat(id);
  };
  // Deletions are checked for any chat, since the owner of a deleted message is unknown here.
  // Reading too often costs only time, because reload() signals just the differences.
  if (std::any_of(save.deleted.begin(), save.deleted.end(), deletedMessageOrChat) ||
      std::any_of(save.inserted.begin(), save.inserted.end(), isChat)) {
    reload();
    return;
  }
  // Gives the message back only when it belongs to the chat on show. A message with a contact is
  // judged by that contact alone; the group is looked at only when there is none.
  const auto ofThisChat = [&](const PersistentIdentifier& id) -> std::shared_ptr<ChatMessage> {
    if (id.entity != Entity::chatMessage) return nullptr;
    auto message = messenger_->context.model<ChatMessage>(id);
    if (!message) return nullptr;
    if (const auto contact = message->contact()) {
      return contact->id() == chat_ ? message : nullptr;
    }
    const auto group = message->group();
    return group && group->id() == chat_ ? message : nullptr;
  };
  // A chat of thousands of messages is not read again for a few changed ones: each is placed
  // where it is shown, and only a change of order reads the whole chat.
  std::vector<Row> added;
  for (const auto* ids : {&save.updated, &save.inserted}) {
    for (const PersistentIdentifier& id : *ids) {
      const auto message = ofThisChat(id);
      if (!message) continue;
      Row next = rowOf(*message);
      // Recent messages change most: looked for from the end.
      const auto shown = std::find_if(rows_.rbegin(), rows_.rend(),
                                      [&](const Row& row) { return row.id == next.id; });
      // Not found means the message is new to this list, even if the save calls it updated. It is
      // collected first, so that all new rows go in with one insertion.
      if (shown == rows_.rend()) {
        // One save can name a new message more than once: it is still one row.
        const bool taken = std::any_of(added.begin(), added.end(),
                                       [&](const Row& row) { return row.id == next.id; });
        if (!taken) added.push_back(std::move(next));
      } else if (shown->date != next.date) {
        // A new date may move the row, which a patch in place cannot show. Rows collected so far
        // can be dropped, because reload() reads the whole chat.
        reload();
        return;
      } else if (*shown != next) {
        *shown = std::move(next);
        // Turns the reverse iterator into a forward index: with 5 rows, the last one is 5 steps
        // from rend(), which gives index 4.
        const int at = static_cast<int>(std::distance(shown, rows_.rend()) - 1);
        emit dataChanged(index(at), index(at));
      }
    }
  }
  if (added.empty()) return;
  // Rows can only be appended in date order, and a save names its messages in no order this code
  // relies on. Equal dates keep the order in which they were named.
  std::stable_sort(added.begin(), added.end(),
                   [](const Row& a, const Row& b) { return a.date < b.date; });
  // New messages come after the shown ones, as sorting by date would place them; any other
  // place reads the chat afresh.
  if (!rows_.empty() && added.front().date < rows_.back().date) {
    reload();
    return;
  }
  const int first = static_cast<int>(rows_.size());
  beginInsertRows({}, first, first + static_cast<int>(added.size()) - 1);
  for (Row& row : added) rows_.push_back(std::move(row));
  endInsertRows();
  emit countChanged();
}

// Brings the shown rows to the stored state in three steps: remove what is gone, check that the
// rest kept its order, then insert and update from front to back. Each change of rows_ sits
// between its begin and end call, as Qt requires for views to stay in step.
void MessageListModel::reload() {
  std::vector<Row> next;
  if (messenger_ && !chat_.isNull()) {
    std::vector<std::shared_ptr<ChatMessage>> messages;
    if (const auto contact = messenger_->context.fetchUnique<Contact>(chat_)) {
      messages = contact->sortedMessages();
    } else if (const auto group = messenger_->context.fetchUnique<ChatGroup>(chat_)) {
      messages = group->sortedMessages();
    }
    next.reserve(messages.size());
    for (const auto& message : messages) next.push_back(rowOf(*message));
  }
  const std::size_t countBefore = rows_.size();
  QSet<QString> nextIds;
  for (const Row& row : next) nextIds.insert(row.id);
  // Runs from the back, so an erased row does not shift the indexes still to be visited.
  for (std::size_t i = rows_.size(); i-- > 0;) {
    if (nextIds.contains(rows_[i].id)) continue;
    beginRemoveRows({}, static_cast<int>(i), static_cast<int>(i));
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(i));
    endRemoveRows();
  }
  // The rows that stay are normally in the same order among the new ones; a message whose date
  // moved it elsewhere makes the list read afresh.
  std::size_t j = 0;
  bool sameOrder = true;
  // Walks both lists once to see whether the remaining rows appear in the same order in the new
  // list. Shown A, C against new A, B, C passes; against C, A it fails, since nothing is left
  // after A to match C.
  for (const Row& row : rows_) {
    while (j < next.size() && next[j].id != row.id) ++j;
    if (j == next.size()) {
      sameOrder = false;
      break;
    }
    ++j;
  }
  if (!sameOrder) {
    beginResetModel();
    rows_ = std::move(next);
    endResetModel();
  } else {
    // Before each step, the first i rows already equal the new list. Because the order was
    // checked, a differing id at i can only be a new message: with A, C shown and A, B, C wanted,
    // B goes in at 1 and C then matches at 2.
    for (std::size_t i = 0; i < next.size(); ++i) {
      const int at = static_cast<int>(i);
      if (i < rows_.size() && rows_[i].id == next[i].id) {
        if (rows_[i] == next[i]) continue;
        rows_[i] = next[i];
        emit dataChanged(index(at), index(at));
      } else {
        beginInsertRows({}, at, at);
        rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(i), next[i]);
        endInsertRows();
      }
    }
  }
  // One removal together with one insertion leaves the count as it was, so nothing is announced.
  if (rows_.size() != countBefore) emit countChanged();
}

QString MessageListModel::timeText(const Row& row) const {
  // A valid reference time set from outside wins, then the messenger's clock, then the system's
  // date.
  Date now = dateNow();
  if (now_.isValid()) {
    now = dateFromSecondsSince1970(static_cast<double>(now_.toMSecsSinceEpoch()) / 1000.0);
  } else if (messenger_) {
    now = messenger_->currentDate();
  }
  return messageTimeText(row.date, now, *format_, zone_);
}

int MessageListModel::rowCount(const QModelIndex& parent) const {
  // The list is flat: a valid parent is a row, and rows have no children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant MessageListModel::data(const QModelIndex& index, int role) const {
  // Keeps an invalid or out-of-range index from reaching rows_ below, which is accessed unchecked.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
    return {};
  }
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case IdRole:
      return row.id;
    case Qt::DisplayRole:
    case BodyRole:
      return row.body;
    case OutgoingRole:
      return row.outgoing;
    case KindRole:
      return static_cast<int>(row.kind);
    case StatusRole:
      return static_cast<int>(row.status);
    case TimeTextRole:
      return timeText(row);
    case ExpiresAtRole:
      return row.expiresAt;
    case EmojiOnlyRole:
      return row.emojiOnly;
    default:
      return {};
  }
}

QHash<int, QByteArray> MessageListModel::roleNames() const {
  return {{IdRole, "messageId"},       {BodyRole, "body"},     {OutgoingRole, "outgoing"},
          {KindRole, "kind"},          {StatusRole, "status"}, {TimeTextRole, "timeText"},
          {ExpiresAtRole, "expiresAt"}, {EmojiOnlyRole, "emojiOnly"}};
}

}  // namespace ruvo
