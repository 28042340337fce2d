// The sending side of a group conversation and the actions a member takes on a group.
#include <QString>
#include <algorithm>
#include <chrono>

#include "crypto/Base64.hpp"
#include "files/FileTransfer.hpp"
#include "groups/GroupError.hpp"
#include "groups/GroupLookups.hpp"
#include "groups/GroupText.hpp"
#include "messenger/FileAttaching.hpp"
#include "messenger/GroupSupport.hpp"
#include "messenger/Messenger.hpp"
#include "messenger/ReceivedMessages.hpp"
#include "model/ChatGroup.hpp"
#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"
#include "model/GroupRoster.hpp"
#include "model/OutboxItem.hpp"
#include "model/SealedBox.hpp"
#include "model/SealedValues.hpp"
#include "store/EncryptedStore.hpp"

namespace ruvo {

namespace {

// Takes a group and now; returns when a new own message of the group expires, or nothing
// without a timer.
std::optional<Date> expiryOf(const ChatGroup& group, Date now) {
  const auto& timer = group.disappearAfter();
  if (!timer) return std::nullopt;
  return now + std::chrono::duration<double>(static_cast<double>(*timer));
}

// Takes a group; returns the own member id: the session's, else the stored join's, else
// nothing. Never throws.
std::optional<QUuid> ownMemberID(const ChatGroup& group) {
  if (const auto session = openGroupSession(group)) return session->me;
  if (const auto& sealedJoin = group.sealedJoin()) {
    try {
      return unsealGroupJoin(*sealedJoin).memberID;
    } catch (const std::exception&) {
    }
  }
  return std::nullopt;
}

// Takes a context; saves it, dropping a failure (the changes stay for the next save).
void saveIgnoringErrors(ModelContext& context) {
  try {
    context.save();
  } catch (const std::exception&) {
  }
}

}  // namespace

void Messenger::broadcastToGroup(const GroupWire& message, const std::shared_ptr<ChatGroup>& group,
                                 std::optional<QUuid> messageID) {
  replaceMissedEpoch(group);
  queueGroupMessage(message, group, messageID);
}

void Messenger::broadcastGroupChange(const GroupWire& message,
                                     const std::shared_ptr<ChatGroup>& group,
                                     const std::function<void()>& change,
                                     const std::function<void()>& undo) {
  // Before the change: a new epoch's keys carry the group's name and timer to every member.
  replaceMissedEpoch(group);
  change();
  const auto sessionBefore = group->sealedSession();
  try {
    queueGroupMessage(message, group, std::nullopt);
  } catch (...) {
    // The session moves on only as the message is queued: until then no member was told, and
    // the change must not stay here alone. Once queued, the change goes out with it.
    if (group->sealedSession() == sessionBefore) undo();
    throw;
  }
}

void Messenger::queueGroupMessage(const GroupWire& message, const std::shared_ptr<ChatGroup>& group,
                                  std::optional<QUuid> messageID) {
  std::optional<GroupSession> session = openGroupSession(*group);
  if (!session || !session->includesMe() || !groupIsActive(*group)) {
    throw GroupError(GroupError::Case::notAllowed);
  }
  const Bytes json = message.json();
  // Sealing advances the working copy only; the stored session moves on once the event is signed.
  const GroupSession::Sealed sealed = session->seal(json);

  const Date now = currentDate();
  const NostrEvent event =
      sealedMessageEvent(sealed.mailbox, sealed.messageKey, sealed.envelope, now);

  // Stored before the event is queued: a published event whose chain position was not kept
  // would be followed by another at the same position.
  storeGroupSession(*group, *session);
  if (group->isCreator()) group->setMessagesThisEpoch(group->messagesThisEpoch() + 1);
  group->setLastActivity(now);

  auto item =
      OutboxItem::create(event, session->current.relays, messageID, groupIsolationKey(*group));
  item->setCreatedAt(now);
  context.insert(item);
  context.save();
  writeQueuedEvents();
  flushOutbox();
}

void Messenger::sendGroupText(const std::string& text, const std::shared_ptr<ChatGroup>& group) {
  const std::string body = QString::fromStdString(text).trimmed().toStdString();
  if (body.empty() || !group->canSend()) return;
  const std::optional<GroupSession> session = openGroupSession(*group);
  if (!session) return;
  const Date now = currentDate();
  auto message = ChatMessage::create(QUuid::createUuid(), body, true, now,
                                     ChatMessage::Status::sending, expiryOf(*group, now));
  message->setGroup(group);
  message->setSenderID(session->me);
  context.insert(message);
  const QUuid id = message->id();
  try {
    broadcastToGroup(GroupWire{GroupWire::Text{id, body, now, group->disappearAfter()}}, group, id);
  } catch (...) {
    // A text too long for a group envelope, a locked vault or a store that cannot write.
    markUnsentTextFailed(id);
    throw;
  }
  failTextIfUnwritten(id);
}

void Messenger::sendGroupFile(const std::string& path, const std::shared_ptr<ChatGroup>& group) {
  PickedFile picked = readPickedFile(path);
  attachGroupFile(std::move(picked.data), picked.name, picked.type, group);
}

void Messenger::sendGroupFileData(ByteView data, const std::string& name, const std::string& type,
                                  const std::shared_ptr<ChatGroup>& group) {
  attachGroupFile(Bytes(data.begin(), data.end()), name, type, group);
}

void Messenger::sendGroupFileData(Bytes&& data, const std::string& name, const std::string& type,
                                  const std::shared_ptr<ChatGroup>& group) {
  attachGroupFile(std::move(data), name, type, group);
}

void Messenger::attachGroupFile(Bytes data, const std::string& name, const std::string& type,
                                const std::shared_ptr<ChatGroup>& group) {
  if (!group->canSend()) return;
  const std::optional<GroupSession> session = openGroupSession(*group);
  if (!session) return;
  const Date now = currentDate();
  AttachingFile pending = attachingFileMessage(data.size(), name, type, now, expiryOf(*group, now));
  // Joining the group brings the message into the context.
  pending.message->setGroup(group);
  pending.message->setSenderID(session->me);
  context.insert(pending.message);
  group->setLastActivity(now);
  context.save();
  // Once sealed, the upload offers the file to the group when its parts are on the servers.
  sealInBackground(pending.message->id(), std::move(data), std::move(pending.key));
}

void Messenger::setGroupTimer(std::optional<std::int64_t> seconds,
                              const std::shared_ptr<ChatGroup>& group) {
  seconds = ownTimer(seconds);
  if (!group->isCreator() || !group->canSend()) throw GroupError(GroupError::Case::notAllowed);
  const std::optional<std::int64_t> previous = group->disappearAfter();
  broadcastGroupChange(
      GroupWire{GroupWire::SetTimer{seconds}}, group,
      [&group, seconds] { group->setDisappearAfter(seconds); },
      [&group, previous] { group->setDisappearAfter(previous); });
}

void Messenger::renameGroup(const std::string& name, const std::shared_ptr<ChatGroup>& group) {
  if (!group->isCreator() || !group->canSend()) throw GroupError(GroupError::Case::notAllowed);
  const std::string cleaned = cleanName(name);
  if (cleaned.empty()) throw GroupError(GroupError::Case::emptyName);
  const Bytes previous = group->sealedName();
  broadcastGroupChange(
      GroupWire{GroupWire::Rename{cleaned}}, group,
      // Sealed here rather than through setName, which keeps the old name when the key is away:
      // the members would learn a name this side never took.
      [&group, &cleaned] { group->setSealedName(SealedBox::sealText(cleaned)); },
      [&group, &previous] { group->setSealedName(previous); });
}

void Messenger::markGroupRead(const std::shared_ptr<ChatGroup>& group) {
  if (group->unreadCount() <= 0) return;
  group->setUnreadCount(0);
  saveIgnoringErrors(context);
}

void Messenger::leaveGroup(const std::shared_ptr<ChatGroup>& group) {
  const ChatGroup::State state = group->state();
  if (state != ChatGroup::State::active && state != ChatGroup::State::joining) return;
  if (group->canSend()) {
    try {
      broadcastToGroup(GroupWire{GroupWire::Left{}}, group, std::nullopt);
    } catch (const std::exception&) {
      // Leaving goes on: the creator's notice and the local state matter more.
    }
  }
  if (!group->isCreator()) {
    if (const auto& creatorID = group->creatorContactID()) {
      const auto creator = contactWithID(*creatorID);
      if (creator && creator->canSend()) {
        try {
          sendWireMessage(WireMessage{WireMessage::GroupLeave{group->id(), ownMemberID(*group)}},
                          creator);
        } catch (const std::exception&) {
          // The creator drops the member at its next epoch change anyway.
        }
      }
    }
  }
  group->setStateRaw(rawValue(ChatGroup::State::left));
  saveIgnoringErrors(context);
  refreshSubscriptions();
}

void Messenger::deleteGroup(const std::shared_ptr<ChatGroup>& group) {
  leaveGroup(group);
  // Copies on the servers go only for this device's own files: files other members sent may not
  // have reached everyone yet, and only their sender may remove them.
  const std::vector<std::shared_ptr<ChatMessage>> messages = group->messages();
  for (const auto& message : messages) {
    if (!message->sealedFile()) continue;
    if (message->outgoing()) deleteServerCopies(message);
    FileTransfer::deleteLocalCopies(message->id());
  }
  // Its messages go with it.
  context.remove(group);
  saveIgnoringErrors(context);
  refreshSubscriptions();
}

void Messenger::blockGroupMember(const QUuid& memberID, const std::shared_ptr<ChatGroup>& group) {
  std::vector<QUuid> blocked = group->blockedMembers();
  if (std::find(blocked.begin(), blocked.end(), memberID) != blocked.end()) return;
  blocked.push_back(memberID);
  group->setBlockedMembers(std::move(blocked));
  saveIgnoringErrors(context);
}

void Messenger::unblockGroupMember(const QUuid& memberID, const std::shared_ptr<ChatGroup>& group) {
  std::vector<QUuid> blocked = group->blockedMembers();
  std::erase(blocked, memberID);
  group->setBlockedMembers(std::move(blocked));
  saveIgnoringErrors(context);
}

void Messenger::removeGroupMember(const QUuid& memberID, const std::shared_ptr<ChatGroup>& group) {
  const std::optional<GroupSession> session =
      group->isCreator() && groupIsActive(*group) ? openGroupSession(*group) : std::nullopt;
  if (!session || session->me == memberID) throw GroupError(GroupError::Case::notAllowed);

  GroupRoster roster = openGroupRoster(*group);
  std::optional<QUuid> contactID;
  if (const auto entry = roster.contacts.find(memberID); entry != roster.contacts.end()) {
    contactID = entry->second;
    roster.contacts.erase(entry);
  }
  std::vector<GroupMember> members;
  for (const GroupMember& member : session->current.members) {
    if (member.id != memberID) members.push_back(member);
  }

  // The member hears of its removal only once the roster and the epoch without it are kept: a
  // failure on the way leaves it in the group, and untold.
  const auto previousRoster = group->sealedRoster();
  const auto previousSession = group->sealedSession();
  group->setSealedRoster(sealGroupRoster(roster));
  try {
    startNewEpoch(group, members, currentDate());
  } catch (...) {
    // Only while the epoch without it was not kept: once it was (a later write failed), the
    // member is out, and the roster says so.
    if (group->sealedSession() == previousSession) group->setSealedRoster(previousRoster);
    throw;
  }

  if (!contactID) return;
  const auto removed = contactWithID(*contactID);
  if (!removed || !removed->canSend()) return;
  try {
    sendWireMessage(WireMessage{WireMessage::GroupRemoved{group->id()}}, removed);
  } catch (const std::exception&) {
    // The new epoch shuts the member out whether or not it hears of it.
  }
}

}  // namespace ruvo
