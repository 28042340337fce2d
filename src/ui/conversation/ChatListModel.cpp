#include "ui/conversation/ChatListModel.hpp"

#include <QSet>
#include <algorithm>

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

}  // namespace

ChatListModel::ChatListModel(QObject* parent) : ChatListModel(contextMessenger(), parent) {}

ChatListModel::ChatListModel(Messenger* messenger, QObject* parent)
    : QAbstractListModel(parent), messenger_(messenger) {
  if (!messenger_) return;
  saves_ = std::make_unique<SaveWatcher>(messenger_->context, messenger_, this,
                                         [this](const DidSave&) { sync(); });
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
    if (group->stateRaw() == declinedState) continue;
    list.push_back({group->id(), nullptr, group, group->lastActivity()});
  }
  std::stable_sort(list.begin(), list.end(),
                   [](const Chat& a, const Chat& b) { return a.date > b.date; });
  return list;
}

void ChatListModel::readValues(Row& row) {
  const Chat& chat = row.chat;
  row.values = row.watcher->track([&chat] {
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
      values.name = QString::fromStdString(group.name());
      (void)group.lastActivity();
      (void)group.stateRaw();  // a declined group leaves the list
    }
    values.initial = avatarInitial(values.name);
    values.hue = avatarHue(values.name);
    return values;
  });
}

ChatListModel::Row ChatListModel::makeRow(const Chat& chat) {
  Row row{chat, {}, nullptr};
  const QUuid id = chat.id;
  row.watcher = std::make_unique<ModelWatcher>(this, [this, id] { rowChanged(id); });
  readValues(row);
  return row;
}

void ChatListModel::sync() {
  if (!messenger_) return;
  const int countBefore = count();
  const std::vector<Chat> wanted = chats(messenger_->context);
  QSet<QUuid> wantedIds;
  for (const Chat& chat : wanted) wantedIds.insert(chat.id);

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
    readValues(row);
    emit dataChanged(index(i), index(i));
  }
  if (count() != countBefore) emit countChanged();
}

void ChatListModel::rowChanged(const QUuid& id) {
  const auto found =
      std::find_if(rows_.begin(), rows_.end(), [&](const Row& row) { return row.chat.id == id; });
  if (found != rows_.end()) {
    const Values before = found->values;
    readValues(*found);
    if (!(found->values == before)) {
      const int i = static_cast<int>(found - rows_.begin());
      emit dataChanged(index(i), index(i));
    }
  }
  sync();
}

int ChatListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : count();
}

QVariant ChatListModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
    return {};
  }
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case IdRole:
      return idText(row.chat.id);
    case IsGroupRole:
      return row.chat.group != nullptr;
    case Qt::DisplayRole:
    case NameRole:
      return row.values.name;
    case StatusTextRole:
      return row.values.statusText;
    case VerifiedRole:
      return row.values.verified;
    case TimerOnRole:
      return row.values.timerOn;
    case UnreadRole:
      return row.values.unread;
    case InitialRole:
      return row.values.initial;
    case HueRole:
      return row.values.hue;
    default:
      return {};
  }
}

QHash<int, QByteArray> ChatListModel::roleNames() const {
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
