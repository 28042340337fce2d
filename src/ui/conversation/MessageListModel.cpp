#include "ui/conversation/MessageListModel.hpp"

#include "messenger/Messenger.hpp"
#include "model/ChatGroup.hpp"
#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"
#include "model/ModelContext.hpp"
#include "ui/common/AppContext.hpp"
#include "ui/common/Router.hpp"
#include "ui/common/SaveWatcher.hpp"

namespace ruvo {

MessageListModel::MessageListModel(QObject* parent)
    : MessageListModel(AppContext::current() ? AppContext::current()->messenger() : nullptr,
                       parent) {}

MessageListModel::MessageListModel(Messenger* messenger, QObject* parent)
    : QAbstractListModel(parent), messenger_(messenger) {
  if (messenger_) {
    saves_ = std::make_unique<SaveWatcher>(messenger_->context, messenger_, this,
                                           [this](const DidSave&) { reload(); });
  }
}

MessageListModel::~MessageListModel() = default;

QString MessageListModel::chatId() const { return chat_.isNull() ? QString() : idText(chat_); }

void MessageListModel::setChatId(const QString& id) {
  const QUuid parsed = QUuid::fromString(id);
  if (parsed == chat_) return;
  chat_ = parsed;
  reload();
  emit chatIdChanged();
}

void MessageListModel::reload() {
  std::vector<std::shared_ptr<ChatMessage>> messages;
  if (messenger_ && !chat_.isNull()) {
    if (const auto contact = messenger_->context.fetchUnique<Contact>(chat_)) {
      messages = contact->sortedMessages();
    } else if (const auto group = messenger_->context.fetchUnique<ChatGroup>(chat_)) {
      messages = group->sortedMessages();
    }
  }
  beginResetModel();
  rows_.clear();
  for (const auto& message : messages) {
    rows_.push_back(
        {idText(message->id()), QString::fromStdString(message->body()), message->outgoing()});
  }
  endResetModel();
}

int MessageListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant MessageListModel::data(const QModelIndex& index, int role) const {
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
    default:
      return {};
  }
}

QHash<int, QByteArray> MessageListModel::roleNames() const {
  return {{IdRole, "messageId"}, {BodyRole, "body"}, {OutgoingRole, "outgoing"}};
}

}  // namespace ruvo
