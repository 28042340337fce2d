/*
 * Puts an identity proxy over the one-to-one chat's message model: the rows are the same, and
 * three further roles are answered here from the stored message. The source supplies the message's
 * id for a row, and data looks the message up by it on each read. The number of other members is
 * kept between reads, so drawing a delivery text does not open the group's session. Saves arrive
 * in applySave, which announces changed delivery texts.
 */
#include "ui/groups/GroupMessageListModel.hpp"

#include <QThread>
#include <algorithm>

#include "messenger/GroupSupport.hpp"
#include "messenger/Messenger.hpp"
#include "model/ChatGroup.hpp"
#include "model/ChatMessage.hpp"
#include "model/ModelContext.hpp"
#include "ui/common/AppContext.hpp"
#include "ui/common/Router.hpp"
#include "ui/common/SaveWatcher.hpp"
#include "ui/conversation/MessageListModel.hpp"

namespace ruvo {

// Without a current context the messenger is null, which gives a model with no messages.
GroupMessageListModel::GroupMessageListModel(QObject* parent)
    : GroupMessageListModel(AppContext::current() ? AppContext::current()->messenger() : nullptr,
                            parent) {}

GroupMessageListModel::GroupMessageListModel(Messenger* messenger, QObject* parent)
    : QIdentityProxyModel(parent),
      messenger_(messenger),
      messages_(std::make_unique<MessageListModel>(messenger)) {
  setSourceModel(messages_.get());
  connect(messages_.get(), &MessageListModel::countChanged, this,
          &GroupMessageListModel::countChanged);
  connect(messages_.get(), &MessageListModel::nowChanged, this, &GroupMessageListModel::nowChanged);
  if (messenger_) {
    saves_ = std::make_unique<SaveWatcher>(messenger_->context, messenger_, this,
                                           [this](const DidSave& save) { applySave(save); });
  }
}

// Members are destroyed before the base class, so without this the proxy would still point at a
// deleted source while its own base is torn down.
GroupMessageListModel::~GroupMessageListModel() {
  // The proxy lets go of its source before the source goes.
  setSourceModel(nullptr);
}

QString GroupMessageListModel::groupId() const { return messages_->chatId(); }

void GroupMessageListModel::setGroupId(const QString& id) {
  const QUuid parsed = QUuid::fromString(id);
  // The parsed ids are compared, so another spelling of the same id, for instance with braces,
  // changes nothing. Texts that are no id all parse to the null id.
  if (parsed == group_) return;
  group_ = parsed;
  // Read before the rows change, so the new group's rows are counted against its own members from
  // the first draw.
  otherMembers_ = readOtherMembers();
  messages_->setChatId(id);
  emit groupIdChanged();
}

QDateTime GroupMessageListModel::now() const { return messages_->now(); }

void GroupMessageListModel::setNow(const QDateTime& now) { messages_->setNow(now); }

void GroupMessageListModel::retry(const QString& messageId) { messages_->retry(messageId); }

// None means the number is unknown and leaves the delivery text empty; 0 is a real count, of a
// group with nobody else in it.
std::optional<int> GroupMessageListModel::readOtherMembers() const {
  if (!messenger_ || group_.isNull()) return std::nullopt;
  const auto group = messenger_->groupWithID(group_);
  if (!group) return std::nullopt;
  const auto session = openGroupSession(*group);
  if (!session) return std::nullopt;
  // One is taken off for the user: 5 members give 4. The cast comes before the subtraction, so an
  // empty list gives -1, raised to 0, where an unsigned size would wrap round.
  return std::max(static_cast<int>(session->current.members.size()) - 1, 0);
}

void GroupMessageListModel::applySave(const DidSave& save) {
  if (!messenger_ || group_.isNull() || rowCount() == 0) return;
  // A new epoch changes how many others there are to confirm: every own row says it anew.
  const bool groupChanged =
      std::any_of(save.updated.begin(), save.updated.end(),
                  [](const PersistentIdentifier& id) { return id.entity == Entity::chatGroup; });
  // The test above goes by kind alone, so an update of another group also leads here; reading the
  // number again tells whether this group's count differs.
  const std::optional<int> others = groupChanged ? readOtherMembers() : otherMembers_;
  if (others != otherMembers_) {
    // Stored before the signal, since views answer it by reading data, which uses this number.
    otherMembers_ = others;
    emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {DeliveryTextRole});
    // The range above covers every row, so the updated messages need no search of their own.
    return;
  }
  // A confirmation changes only the message's list of confirmations, which the bubble's values
  // leave out: the rows of the updated messages are redrawn here.
  for (const PersistentIdentifier& id : save.updated) {
    if (id.entity != Entity::chatMessage) continue;
    const auto message = messenger_->context.model<ChatMessage>(id);
    // Incoming messages have no delivery text to redraw.
    if (!message || !message->outgoing()) continue;
    const QString text = idText(message->id());
    // Recent messages change most: looked for from the end.
    for (int row = rowCount() - 1; row >= 0; --row) {
      // A message of another chat matches no row, and the search ends without a signal.
      if (index(row, 0).data(MessageListModel::IdRole).toString() != text) continue;
      emit dataChanged(index(row, 0), index(row, 0), {DeliveryTextRole});
      break;
    }
  }
}

QVariant GroupMessageListModel::data(const QModelIndex& index, int role) const {
  // RowKindRole is the lowest role added here, so everything below it belongs to the source.
  if (role < RowKindRole) return QIdentityProxyModel::data(index, role);
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) ||
      !messenger_) {
    return {};
  }
  const auto message = messenger_->messageWithID(
      QUuid::fromString(QIdentityProxyModel::data(index, MessageListModel::IdRole).toString()));
  if (!message) return {};
  const bool notice = !message->outgoing() && !message->senderID();
  switch (role) {
    case RowKindRole:
      // Outgoing is tested first, so the user's own message is Own whether or not it has a sender
      // id.
      return static_cast<int>(message->outgoing() ? RowKind::Own
                              : notice            ? RowKind::Notice
                                                  : RowKind::Other);
    case SenderNameRole:
      if (message->outgoing() || notice) return QString();
      return QString::fromStdString(message->senderName().value_or(tr("Someone").toStdString()));
    case DeliveryTextRole:
      if (!message->outgoing() || !otherMembers_) return QString();
      // With 2 confirmations and 4 other members this reads "Delivered to 2 of 4".
      return tr("Delivered to ") + QString::number(message->deliveredTo().size()) + tr(" of ") +
             QString::number(*otherMembers_);
    default:
      return {};
  }
}

// Starts from the source's names, so its roles stay reachable from QML beside the three added
// ones.
QHash<int, QByteArray> GroupMessageListModel::roleNames() const {
  QHash<int, QByteArray> names = messages_->roleNames();
  names.insert(RowKindRole, "rowKind");
  names.insert(SenderNameRole, "senderName");
  names.insert(DeliveryTextRole, "deliveryText");
  return names;
}

}  // namespace ruvo
