#include "store/StoreRecords.hpp"

#include <algorithm>

#include "model/ChatGroup.hpp"
#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"
#include "model/OutboxItem.hpp"
#include "model/SeenEvent.hpp"

namespace ruvo {

namespace {

// 2001-01-01 00:00:00 UTC in seconds since 1970.
constexpr double referenceDate = 978307200.0;

}  // namespace

bool uuidTextLess(const QUuid& a, const QUuid& b) noexcept {
  if (a.data1 != b.data1) return a.data1 < b.data1;
  if (a.data2 != b.data2) return a.data2 < b.data2;
  if (a.data3 != b.data3) return a.data3 < b.data3;
  return std::lexicographical_compare(a.data4, a.data4 + 8, b.data4, b.data4 + 8);
}

int shardOf(const QUuid& id) noexcept { return static_cast<int>((id.data1 >> 24) & 0x0F); }

double secondsSince2001(Date date) noexcept { return secondsSince1970(date) - referenceDate; }

Date dateFromSecondsSince2001(double seconds) noexcept {
  return dateFromSecondsSince1970(seconds + referenceDate);
}

MessageRecord MessageRecord::fromModel(const ChatMessage& message) {
  const ChatMessage::Data& m = message.backingData();
  return MessageRecord{m.id,           m.sealedBody,       m.sealedFile,
                       m.fileStateRaw, m.outgoing,         m.date,
                       m.statusRaw,    m.expiresAt,        m.sealedUnsupported,
                       m.senderID,     m.sealedSenderName, m.deliveredTo};
}

std::shared_ptr<ChatMessage> MessageRecord::makeModel() const& {
  return MessageRecord(*this).makeModel();
}

std::shared_ptr<ChatMessage> MessageRecord::makeModel() && {
  ChatMessage::Data data;
  data.id = id;
  data.sealedBody = std::move(sealedBody);
  data.sealedFile = std::move(sealedFile);
  data.fileStateRaw = std::move(fileStateRaw);
  data.outgoing = outgoing;
  data.date = date;
  data.statusRaw = std::move(statusRaw);
  data.expiresAt = expiresAt;
  data.sealedUnsupported = std::move(sealedUnsupported);
  data.senderID = senderID;
  data.sealedSenderName = std::move(sealedSenderName);
  data.deliveredTo = std::move(deliveredTo);
  return ChatMessage::fromBackingData(std::move(data));
}

ContactRecord ContactRecord::fromModel(const Contact& contact,
                                       std::vector<MessageRecord> messages) {
  const Contact::Data& c = contact.backingData();
  ContactRecord record{c.id,
                       c.sealedName,
                       c.createdAt,
                       c.lastActivity,
                       c.stateRaw,
                       c.unreadCount,
                       c.isVerified,
                       c.disappearAfter,
                       c.myRelays,
                       c.previousRelays,
                       c.previousRelaysUntil,
                       c.theirRelays,
                       c.relaysAnnouncedAt,
                       c.inviteMailbox,
                       c.sealedInviteMailboxKey,
                       c.sealedInvitationSecrets,
                       c.sealedInvitationLink,
                       c.inviteExpiresAt,
                       c.sealedRatchet,
                       c.sealedAddresses,
                       c.sealedSafetyCode,
                       c.theirFeatureLevel,
                       c.toldFeatureLevel,
                       std::move(messages)};
  sortByIdText(record.messages);
  return record;
}

std::shared_ptr<Contact> ContactRecord::makeModel() const {
  Contact::Data data;
  data.id = id;
  data.sealedName = sealedName;
  data.createdAt = createdAt;
  data.lastActivity = lastActivity;
  data.stateRaw = stateRaw;
  data.unreadCount = unreadCount;
  data.isVerified = isVerified;
  data.disappearAfter = disappearAfter;
  data.myRelays = myRelays;
  data.previousRelays = previousRelays;
  data.previousRelaysUntil = previousRelaysUntil;
  data.theirRelays = theirRelays;
  data.relaysAnnouncedAt = relaysAnnouncedAt;
  data.inviteMailbox = inviteMailbox;
  data.sealedInviteMailboxKey = sealedInviteMailboxKey;
  data.sealedInvitationSecrets = sealedInvitationSecrets;
  data.sealedInvitationLink = sealedInvitationLink;
  data.inviteExpiresAt = inviteExpiresAt;
  data.sealedRatchet = sealedRatchet;
  data.sealedAddresses = sealedAddresses;
  data.sealedSafetyCode = sealedSafetyCode;
  data.theirFeatureLevel = theirFeatureLevel;
  data.toldFeatureLevel = toldFeatureLevel;
  return Contact::fromBackingData(std::move(data));
}

GroupRecord GroupRecord::fromModel(const ChatGroup& group, std::vector<MessageRecord> messages) {
  const ChatGroup::Data& g = group.backingData();
  GroupRecord record{g.id,
                     g.sealedName,
                     g.createdAt,
                     g.lastActivity,
                     g.stateRaw,
                     g.unreadCount,
                     g.disappearAfter,
                     g.isCreator,
                     g.creatorContactID,
                     g.sealedSession,
                     g.sealedJoin,
                     g.sealedRoster,
                     g.epochStartedAt,
                     g.messagesThisEpoch,
                     std::move(messages),
                     g.creatorMemberID,
                     g.blockedMembers};
  sortByIdText(record.messages);
  return record;
}

std::shared_ptr<ChatGroup> GroupRecord::makeModel() const {
  ChatGroup::Data data;
  data.id = id;
  data.sealedName = sealedName;
  data.createdAt = createdAt;
  data.lastActivity = lastActivity;
  data.stateRaw = stateRaw;
  data.unreadCount = unreadCount;
  data.disappearAfter = disappearAfter;
  data.isCreator = isCreator;
  data.creatorContactID = creatorContactID;
  data.sealedSession = sealedSession;
  data.sealedJoin = sealedJoin;
  data.sealedRoster = sealedRoster;
  data.epochStartedAt = epochStartedAt;
  data.messagesThisEpoch = messagesThisEpoch;
  data.creatorMemberID = creatorMemberID;
  data.blockedMembers = blockedMembers;
  return ChatGroup::fromBackingData(std::move(data));
}

OutboxRecord OutboxRecord::fromModel(const OutboxItem& item) {
  const OutboxItem::Data& o = item.backingData();
  return OutboxRecord{o.eventID,   o.eventJSON, o.relays,   o.messageID,
                      o.isolation, o.createdAt, o.attempts, o.republishAt};
}

std::shared_ptr<OutboxItem> OutboxRecord::makeModel() const {
  return OutboxItem::fromBackingData(OutboxItem::Data{eventID, eventJSON, relays, messageID,
                                                      isolation, createdAt, attempts, republishAt});
}

SeenRecord SeenRecord::fromModel(const SeenEvent& event) {
  return SeenRecord{event.backingData().eventID, event.backingData().date};
}

std::shared_ptr<SeenEvent> SeenRecord::makeModel() const {
  return SeenEvent::fromBackingData(SeenEvent::Data{eventID, date});
}

}  // namespace ruvo
