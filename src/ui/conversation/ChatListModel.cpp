/*
 * Lists contacts and groups together for QML, latest activity first. sync() fetches the chats and
 * turns the present rows into the wanted ones by single removals, inserts and moves; it runs at
 * construction and after saves that may change which chats belong. Changes within a listed chat
 * come through the row's own ModelWatcher to rowChanged(), which refreshes, moves or removes just
 * that row. A row's texts are worked out when data() first needs them and then kept in its values.
 */
#include "ui/conversation/ChatListModel.hpp"

#include <QSet>
#include <algorithm>
#include <cstdint>

#include "messenger/Messenger.hpp"
#include "model/ChatGroup.hpp"
#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"
#include "model/ModelContext.hpp"
#include "ui/common/AppContext.hpp"
#include "ui/common/ModelWatcher.hpp"
#include "ui/common/Router.hpp"
#include "ui/common/SaveWatcher.hpp"
#include "ui/conversation/ChatRowTexts.hpp"
#include "ui/groups/GroupRowContent.hpp"

namespace ruvo {

namespace {

constexpr const char* declinedState = "declined";

Messenger* contextMessenger() {
  AppContext* context = AppContext::current();
  return context ? context->messenger() : nullptr;
}

template <typename T>
bool laterFirst(const T& a, const T& b) {
  return a.lastActivity() > b.lastActivity();
}

std::uint64_t serialOf(const ChatListModel::Chat& chat) {
  return chat.contact ? chat.contact->persistentModelID().serial
                      : chat.group->persistentModelID().serial;
}

// The list's order as `chats` makes it: newest first, then contacts before groups, then the
// query's order, which is the order the objects were made in.
bool comesBefore(const ChatListModel::Chat& a, const ChatListModel::Chat& b) {
  if (a.date != b.date) return a.date > b.date;
  const bool aIsGroup = a.group != nullptr;
  if (aIsGroup != (b.group != nullptr)) return !aIsGroup;
  // Serials are compared only within one kind, as mixed pairs were settled above.
  return serialOf(a) < serialOf(b);
}

bool isChat(const PersistentIdentifier& id) {
  return id.entity == Entity::contact || id.entity == Entity::chatGroup;
}

}  // namespace

ChatListModel::ChatListModel(QObject* parent) : ChatListModel(contextMessenger(), parent) {}

ChatListModel::ChatListModel(Messenger* messenger, QObject* parent)
    : QAbstractListModel(parent), messenger_(messenger) {
  // Without a messenger there is nothing to fetch or watch, and the list stays empty.
  if (!messenger_) return;
  saves_ = std::make_unique<SaveWatcher>(messenger_->context, messenger_, this,
                                         [this](const DidSave& notice) {
                                           if (changesMembership(notice)) sync();
                                         });
  sync();
}

ChatListModel::~ChatListModel() = default;

std::vector<ChatListModel::Chat> ChatListModel::chats(ModelContext& context) {
  FetchDescriptor<Contact> contactQuery;
  contactQuery.sortBy = laterFirst<Contact>;
  FetchDescriptor<ChatGroup> groupQuery;
  groupQuery.sortBy = laterFirst<ChatGroup>;
  std::vector<Chat> list;
  for (auto& contact : context.fetch(contactQuery)) {
    list.push_back({contact->id(), contact, nullptr, contact->lastActivity()});
  }
  for (auto& group : context.fetch(groupQuery)) {
    // A declined group gets no row, so no row watches it; changesMembership() notices when it is
    // updated.
    if (group->stateRaw() == declinedState) continue;
    list.push_back({group->id(), nullptr, group, group->lastActivity()});
  }
  // Stable, so at equal dates contacts stay before groups and each kind keeps its query order.
  // comesBefore() must give the same order, or a row moved alone would land elsewhere than sync()
  // puts it.
  std::stable_sort(list.begin(), list.end(),
                   [](const Chat& a, const Chat& b) { return a.date > b.date; });
  return list;
}

void ChatListModel::readValues(const Row& row) const {
  const Chat& chat = row.chat;
  const Messenger* messenger = messenger_;
  // What is read inside track() is what the row is watched for, so the values shown, and the date
  // and state that decide its place, must be read in here.
  row.values = row.watcher->track([&chat, messenger] {
    Values values;
    if (chat.contact) {
      const Contact& contact = *chat.contact;
      values.name = QString::fromStdString(contact.name());
      values.statusText = contactStatusText(contact.state(), contact.lastMessage().get());
      values.verified = contact.isVerified();
      values.timerOn = contact.disappearAfter().has_value();
      values.unread = unreadBadgeText(contact.unreadCount());
      (void)contact.lastActivity();  // the row's place follows it
    } else {
      const ChatGroup& group = *chat.group;
      if (messenger) {
        const GroupRowContent content = groupRowContent(group, *messenger);
        values.name = content.name;
        values.statusText = content.subtitle;
        values.unread = content.badge;
        values.timerOn = content.timerMark;
      } else {
        values.name = QString::fromStdString(group.name());
      }
      (void)group.lastActivity();
      (void)group.stateRaw();  // a declined group leaves the list
    }
    values.initial = avatarInitial(values.name);
    values.hue = avatarHue(values.name);
    return values;
  });
}

// Forgets the texts and watches just what decides the row's place and membership, so a chat no
// view has asked about costs no text reading. The next valuesOf() reads the texts and widens the
// watch to them.
void ChatListModel::watchPlace(Row& row) {
  row.values.reset();
  const Chat& chat = row.chat;
  row.watcher->track([&chat] {
    if (chat.contact) {
      (void)chat.contact->lastActivity();
    } else {
      (void)chat.group->lastActivity();
      (void)chat.group->stateRaw();
    }
  });
}

const ChatListModel::Values& ChatListModel::valuesOf(const Row& row) const {
  if (!row.values) readValues(row);
  return *row.values;
}

ChatListModel::Row ChatListModel::makeRow(const Chat& chat) {
  Row row{chat, std::nullopt, nullptr};
  const QUuid id = chat.id;
  // Captures the id, not an index or a Row address: rows shift and are moved within the vector,
  // and rowChanged() looks the place up each time.
  row.watcher = std::make_unique<ModelWatcher>(this, [this, id] { rowChanged(id); });
  watchPlace(row);
  return row;
}

// Keeps the rule that after step i of the second loop rows 0 to i hold the first wanted chats.
// With rows A, B, C and wanted C, A, D: B is removed, C moves from 1 to 0, A already fits, D is
// inserted at 2.
void ChatListModel::sync() {
  if (!messenger_) return;
  const int countBefore = count();
  const std::vector<Chat> wanted = chats(messenger_->context);
  QSet<QUuid> wantedIds;
  for (const Chat& chat : wanted) wantedIds.insert(chat.id);

  // Backwards, so that erasing a row does not shift those still to be checked.
  for (int i = count() - 1; i >= 0; --i) {
    if (wantedIds.contains(rows_[i].chat.id)) continue;
    beginRemoveRows({}, i, i);
    rows_.erase(rows_.begin() + i);
    endRemoveRows();
  }
  for (int i = 0; i < static_cast<int>(wanted.size()); ++i) {
    const Chat& chat = wanted[i];
    if (i < count() && rows_[i].chat.id == chat.id) {
      rows_[i].chat.date = chat.date;
      continue;
    }
    const auto found = std::find_if(rows_.begin() + i, rows_.end(),
                                    [&](const Row& row) { return row.chat.id == chat.id; });
    if (found == rows_.end()) {
      Row row = makeRow(chat);
      beginInsertRows({}, i, i);
      rows_.insert(rows_.begin() + i, std::move(row));
      endInsertRows();
      continue;
    }
    // Rows before i are settled and row i is not the one, so from is greater than i; for such an
    // upward move the target is simply i.
    const int from = static_cast<int>(found - rows_.begin());
    beginMoveRows({}, from, from, {}, i);
    Row row = std::move(*found);
    rows_.erase(found);
    rows_.insert(rows_.begin() + i, std::move(row));
    endMoveRows();
    rows_[i].chat.date = chat.date;
  }
  // A chat deleted and made again under its id is another object: read the new one.
  for (int i = 0; i < count(); ++i) {
    Row& row = rows_[i];
    const Chat& chat = wanted[i];
    if (row.chat.contact == chat.contact && row.chat.group == chat.group) continue;
    row.chat = chat;
    // The old texts are dropped before dataChanged, so a view that reads at once gets the new
    // object's.
    watchPlace(row);
    emit dataChanged(index(i), index(i));
  }
  if (count() != countBefore) emit countChanged();
}

bool ChatListModel::changesMembership(const DidSave& notice) const {
  if (std::any_of(notice.inserted.begin(), notice.inserted.end(), isChat) ||
      std::any_of(notice.deleted.begin(), notice.deleted.end(), isChat)) {
    return true;
  }
  // Every contact has a row that watches it; a group without one (declined) may be back.
  for (const PersistentIdentifier& updated : notice.updated) {
    if (updated.entity != Entity::chatGroup) continue;
    const bool listed = std::any_of(rows_.begin(), rows_.end(), [&](const Row& row) {
      return row.chat.group && row.chat.group->persistentModelID() == updated;
    });
    // A group that is still declined also ends up here; the sync then adds no row for it.
    if (!listed) return true;
  }
  return false;
}

void ChatListModel::rowChanged(const QUuid& id) {
  const auto found =
      std::find_if(rows_.begin(), rows_.end(), [&](const Row& row) { return row.chat.id == id; });
  if (found == rows_.end()) return;
  const int i = static_cast<int>(found - rows_.begin());
  Row& row = *found;
  if (row.chat.group && row.chat.group->stateRaw() == declinedState) {
    beginRemoveRows({}, i, i);
    rows_.erase(found);
    endRemoveRows();
    emit countChanged();
    return;
  }
  // Texts already read are read again and reported only when they differ; otherwise no view has
  // asked yet and watching the place is enough. Either way the row is tracked anew.
  if (row.values) {
    const Values before = *row.values;
    readValues(row);
    if (!(*row.values == before)) emit dataChanged(index(i), index(i));
  } else {
    watchPlace(row);
  }
  const Date date =
      row.chat.contact ? row.chat.contact->lastActivity() : row.chat.group->lastActivity();
  if (date == row.chat.date) return;
  // Stored first, as moveToPlace() compares by this date.
  row.chat.date = date;
  moveToPlace(i);
}

void ChatListModel::moveToPlace(int from) {
  // Only this row changed its date: its place is after every other row that comes before it,
  // found without fetching or sorting the chats again.
  const Chat& moving = rows_[static_cast<std::size_t>(from)].chat;
  int to = 0;
  for (int i = 0; i < count(); ++i) {
    if (i != from && comesBefore(rows_[static_cast<std::size_t>(i)].chat, moving)) ++to;
  }
  // A row already in place must stop here: Qt does not allow a move onto itself.
  if (to == from) return;
  // Qt counts the target as the list stands before the move, so going down it is one past the
  // final index: from 1 to 3 asks for 4. The rotate then shifts rows 2 and 3 up by one and sets
  // the moved row at 3.
  beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
  const auto first = rows_.begin();
  if (to > from) {
    std::rotate(first + from, first + from + 1, first + to + 1);
  } else {
    std::rotate(first + to, first + from, first + from + 1);
  }
  endMoveRows();
}

int ChatListModel::rowCount(const QModelIndex& parent) const {
  // The list is flat: a row has no children.
  return parent.isValid() ? 0 : count();
}

QVariant ChatListModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
    return {};
  }
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  // Id and kind come from the chat itself, so asking for them alone leaves the texts unread.
  switch (role) {
    case IdRole:
      return idText(row.chat.id);
    case IsGroupRole:
      return row.chat.group != nullptr;
    default:
      break;
  }
  const Values& values = valuesOf(row);
  switch (role) {
    case Qt::DisplayRole:
    case NameRole:
      return values.name;
    case StatusTextRole:
      return values.statusText;
    case VerifiedRole:
      return values.verified;
    case TimerOnRole:
      return values.timerOn;
    case UnreadRole:
      return values.unread;
    case InitialRole:
      return values.initial;
    case HueRole:
      return values.hue;
    default:
      return {};
  }
}

int ChatListModel::rowOf(const QString& chatId) const {
  const QUuid id = QUuid::fromString(chatId);
  // Text that is no UUID parses to null and gives -1, like an id without a row.
  if (id.isNull()) return -1;
  const auto found =
      std::find_if(rows_.begin(), rows_.end(), [&](const Row& row) { return row.chat.id == id; });
  return found == rows_.end() ? -1 : static_cast<int>(found - rows_.begin());
}

QString ChatListModel::idAt(int row) const {
  if (row < 0 || row >= count()) return {};
  return idText(rows_[static_cast<std::size_t>(row)].chat.id);
}

QHash<int, QByteArray> ChatListModel::roleNames() const {
  // QML delegates reach the values by these names, so a renamed role breaks them.
  return {{IdRole, "id"},
          {IsGroupRole, "isGroup"},
          {NameRole, "name"},
          {StatusTextRole, "statusText"},
          {VerifiedRole, "verified"},
          {TimerOnRole, "timerOn"},
          {UnreadRole, "unread"},
          {InitialRole, "initial"},
          {HueRole, "hue"}};
}

}  // namespace ruvo
