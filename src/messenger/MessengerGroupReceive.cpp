// The receiving side of a group conversation: from an event at a group mailbox to the stored
// message, the changed group and the queued receipt; and the replay of held group content.
// Receiving is silent: a dropped event leaves no trace but the seen and rejected memories.
#include <algorithm>
#include <chrono>
#include <variant>

#include "crypto/Base64.hpp"
#include "crypto/SecretBytes.hpp"
#include "crypto/VaultError.hpp"
#include "groups/GroupLookups.hpp"
#include "groups/GroupText.hpp"
#include "messenger/GroupSupport.hpp"
#include "messenger/Messenger.hpp"
#include "messenger/ReceivedMessages.hpp"
#include "model/ChatMessage.hpp"
#include "model/FileAttachment.hpp"
#include "model/SafeFileName.hpp"
#include "model/SealedBox.hpp"
#include "model/SealedValues.hpp"

namespace ruvo {

namespace {

constexpr std::int64_t bytesPerMB = 1048576;

using Seconds = std::chrono::duration<double>;

bool isBlocked(const ChatGroup& group, const QUuid& member) {
  const std::vector<QUuid>& blocked = group.blockedMembers();
  return std::find(blocked.begin(), blocked.end(), member) != blocked.end();
}

// Takes opened bytes; returns the group message they code, or nothing for content this version
// does not know. Never throws beyond allocation.
std::optional<GroupWire> decodeGroupWire(ByteView json) {
  try {
    return GroupWire::fromJsonBytes(json);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Wipes the opened content and its key however receiving ends.
struct OpenedGuard {
  GroupSession::Opened& opened;
  ~OpenedGuard() {
    wipe(opened.plaintext);
    wipe(opened.messageKey);
  }
};

}  // namespace

std::shared_ptr<ChatGroup> Messenger::groupWithID(const QUuid& id) const {
  return ruvo::groupWithID(context, id);
}

void Messenger::receiveGroupEvent(const NostrEvent& event, const std::string& mailbox,
                                  const GroupMailbox& owner) {
  const std::shared_ptr<ChatGroup> group = groupWithID(owner.group);
  if (!group || !groupIsActive(*group)) return;
  const std::optional<GroupSession> stored = openGroupSession(*group);
  if (!stored) return;
  const std::optional<Bytes> envelope = base64Decode(event.content);
  if (!envelope) return;

  // Opening works on a copy: a failure leaves the stored session as it was.
  GroupSession advanced = *stored;
  GroupSession::Opened opened;
  OpenedGuard wipeOpened{opened};
  try {
    opened = advanced.open(*envelope, owner.address, mailbox);
  } catch (const std::exception&) {
    rememberRejected(event.id);
    return;
  }
  const std::optional<GroupMember> sender = advanced.knownMember(opened.sender);
  if (!sender) return;

  // Brings the mailboxes of the session as it now stands into the address map.
  auto followUp = [this, group] {
    if (groupIsActive(*group)) {
      if (const std::optional<GroupSession> session = openGroupSession(*group)) {
        updateGroupAddresses(*session, group->id());
      }
    }
    scheduleSubscriptionRefresh();
  };
  const std::size_t receiptsBefore = waitingReceiptCount(group->id());
  const std::optional<Bytes> sessionBefore = group->sealedSession();
  bool advanceStored = false;
  try {
    storeGroupSession(*group, advanced);
    advanceStored = true;
    markSeen(event.id);
    if (group->isCreator()) group->setMessagesThisEpoch(group->messagesThisEpoch() + 1);
    // A blocked member's content is dropped unread; its chain has moved all the same.
    if (!isBlocked(*group, sender->id)) {
      if (const std::optional<GroupWire> wire = decodeGroupWire(opened.plaintext)) {
        applyGroupWire(*wire, *sender, group);
      } else {
        storeUnsupportedGroupMessage(opened.plaintext, *sender, group);
      }
    }
    context.save();
  } catch (const VaultError&) {
    // The storage key is away: forget everything, so that the same event is handled in full
    // once a relay delivers it again.
    context.rollback();
    dropReceiptsSince(group->id(), receiptsBefore);
    return;
  } catch (const std::exception&) {
    // Keep nothing of a half-applied message: a later, unrelated save would store it. What must
    // survive is the bookkeeping: the sender's chain has moved past this message (later ones
    // only open from there), it was seen, and it is rejected.
    context.rollback();
    dropReceiptsSince(group->id(), receiptsBefore);
    if (advanceStored) {
      try {
        // A save on the way (a receipt sent at once, a new epoch) already holds the advance and
        // perhaps more; only a session still at its old state takes the advanced copy.
        if (group->sealedSession() == sessionBefore) storeGroupSession(*group, advanced);
        markSeen(event.id);
        context.save();
      } catch (const std::exception&) {
        // The bookkeeping goes with the next save; the content is gone either way.
      }
    }
    rememberRejected(event.id);
    followUp();
    return;
  }
  followUp();
}

void Messenger::applyGroupWire(const GroupWire& wire, const GroupMember& sender,
                               const std::shared_ptr<ChatGroup>& group) {
  const Date now = currentDate();

  if (const auto* text = std::get_if<GroupWire::Text>(&wire.value)) {
    // A second copy of a text (resent, or replayed under another event) changes nothing.
    if (messageWithID(text->id)) return;
    auto received = ChatMessage::create(text->id, firstCharacters(text->body, bodyCharacterLimit),
                                        false, std::min(text->sentAt, now), MessageStatus::received,
                                        expiryFrom(text->ttl, now));
    storeIncomingGroupMessage(sender, received, group);
    return;
  }

  if (const auto* file = std::get_if<GroupWire::File>(&wire.value)) {
    auto received = receivedFileOffer(file->offer, now);
    if (!received) return;
    storeIncomingGroupMessage(sender, received, group);
    // The declared size decides: acceptedOffer has made sure that the parts hold no more than
    // a sealed file of that size.
    if (settings.autoDownloadMB() * bytesPerMB >= file->offer.size) downloadFile(received);
    return;
  }

  if (const auto* receipt = std::get_if<GroupWire::Receipt>(&wire.value)) {
    std::vector<QUuid> expected;
    if (const std::optional<GroupSession> session = openGroupSession(*group)) {
      for (const GroupMember& member : session->current.members) {
        if (member.id != session->me) expected.push_back(member.id);
      }
    }
    const std::size_t count = std::min(receipt->ids.size(), receiptIDLimit);
    for (std::size_t i = 0; i < count; ++i) {
      const std::shared_ptr<ChatMessage> sent = messageWithID(receipt->ids[i]);
      // Only this group's own messages are confirmed by its members.
      if (!sent || !sent->outgoing()) continue;
      const std::shared_ptr<ChatGroup> owner = sent->group();
      if (!owner || owner->id() != group->id()) continue;
      std::vector<QUuid> delivered = sent->deliveredTo();
      if (std::find(delivered.begin(), delivered.end(), sender.id) == delivered.end()) {
        delivered.push_back(sender.id);
        sent->setDeliveredTo(delivered);
      }
      const bool everyone = std::all_of(expected.begin(), expected.end(), [&](const QUuid& id) {
        return std::find(delivered.begin(), delivered.end(), id) != delivered.end();
      });
      if (everyone && sent->status() != MessageStatus::delivered) {
        sent->setStatusRaw(rawValue(MessageStatus::delivered));
      }
    }
    return;
  }

  if (const auto* rename = std::get_if<GroupWire::Rename>(&wire.value)) {
    if (!group->creatorMemberID() || *group->creatorMemberID() != sender.id) return;
    const std::string name = cleanName(rename->name);
    if (name.empty()) return;
    group->setName(name);
    return;
  }

  if (const auto* timer = std::get_if<GroupWire::SetTimer>(&wire.value)) {
    if (!group->creatorMemberID() || *group->creatorMemberID() != sender.id) return;
    group->setDisappearAfter(clampedTimer(timer->seconds));
    return;
  }

  if (std::holds_alternative<GroupWire::Left>(wire.value)) {
    postGroupNotice(context, sender.name + " left the group.", group, currentDate());
    if (!group->isCreator()) return;
    const std::optional<GroupSession> session = openGroupSession(*group);
    if (!session || !session->current.member(sender.id)) return;
    GroupRoster roster = openGroupRoster(*group);
    roster.contacts.erase(sender.id);
    group->setSealedRoster(sealGroupRoster(roster));
    std::vector<GroupMember> remaining;
    for (const GroupMember& member : session->current.members) {
      if (member.id != sender.id) remaining.push_back(member);
    }
    startNewEpoch(group, remaining, now);
    return;
  }
}

void Messenger::storeUnsupportedGroupMessage(ByteView plaintext, const GroupMember& sender,
                                             const std::shared_ptr<ChatGroup>& group) {
  const Date now = currentDate();
  const auto& timer = group->disappearAfter();
  const std::optional<Date> expiresAt =
      timer ? std::optional<Date>(now + Seconds(static_cast<double>(*timer))) : std::nullopt;
  auto placeholder = ChatMessage::create(QUuid::createUuid(), unsupportedText, false, now,
                                         MessageStatus::received, expiresAt);
  // Kept sealed, so that a later version can read it again.
  placeholder->setSealedUnsupported(SealedBox::seal(plaintext));
  storeIncomingGroupMessage(sender, placeholder, group);
}

void Messenger::storeIncomingGroupMessage(const GroupMember& sender,
                                          const std::shared_ptr<ChatMessage>& message,
                                          const std::shared_ptr<ChatGroup>& group) {
  // Sealed before the message joins its group: joining brings it into the context, and a
  // message whose sender cannot be recorded is not kept.
  Bytes sealedName = SealedBox::sealText(sender.name);
  message->setSenderID(sender.id);
  message->setSealedSenderName(std::move(sealedName));
  message->setGroup(group);
  context.insert(message);
  group->setUnreadCount(group->unreadCount() + 1);
  group->setLastActivity(currentDate());
  queueGroupReceipt({message->id()}, group);
  if (onIncomingGroupMessage) onIncomingGroupMessage(group, message);
}

bool Messenger::replayHeldGroupEvents(const Messages* candidates) {
  Messages held;
  try {
    held = messagesWhere(
        [](const ChatMessage& message) {
          return message.isUnsupported() && message.group() != nullptr;
        },
        candidates);
  } catch (const std::exception&) {
    return false;
  }
  if (held.empty()) return false;
  // What earlier steps left unsaved is saved first, so that undoing one failed replay below
  // undoes nothing else.
  try {
    context.save();
  } catch (const std::exception&) {
    // Saved with the first replay that succeeds.
  }
  bool replayed = false;
  for (const auto& placeholder : held) {
    const std::shared_ptr<ChatGroup> group = placeholder->group();
    const std::optional<QUuid> senderID = placeholder->senderID();
    if (!group || !senderID) continue;
    // The same gates as live receipt: nothing is applied to a group that takes no events. A
    // blocked member's placeholder is kept, not applied: it was stored before the block, and
    // it is replayed should the member be unblocked.
    if (!groupIsActive(*group) || isBlocked(*group, *senderID)) continue;

    std::optional<GroupMember> sender;
    if (const std::optional<GroupSession> session = openGroupSession(*group)) {
      sender = session->knownMember(*senderID);
    }
    if (!sender) {
      const std::optional<std::string> name = placeholder->senderName();
      if (!name) continue;
      sender = GroupMember{*senderID, *name, {}, std::nullopt};
    }

    std::optional<GroupWire> wire;
    try {
      Bytes plaintext = SealedBox::open(*placeholder->sealedUnsupported());
      wire = decodeGroupWire(plaintext);
      wipe(plaintext);
    } catch (const std::exception&) {
      // The storage key is away or the box is damaged: the placeholder stays.
    }
    if (!wire) continue;

    // Each replay is saved on its own: one whose content cannot be applied must not cost the
    // placeholder, which is all that is left of that content.
    const std::size_t receiptsBefore = waitingReceiptCount(group->id());
    replayed = true;
    try {
      group->setUnreadCount(std::max<std::int64_t>(group->unreadCount() - 1, 0));
      context.remove(placeholder);
      applyGroupWire(*wire, *sender, group);
      context.save();
    } catch (const std::exception&) {
      context.rollback();
      dropReceiptsSince(group->id(), receiptsBefore);
    }
  }
  return replayed;
}

}  // namespace ruvo
