#pragma once

#include <QUuid>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bytes.hpp"
#include "protocol/Date.hpp"

namespace ruvo {

class ChatGroup;
class ChatMessage;
class Contact;
class OutboxItem;
class SeenEvent;

// The plain value records that the store files hold: one chat (contact or group) with all its
// messages, one outbox item, one seen event. They carry sealed fields as the bytes they are.
//
// JSON: one compact object per record, keys equal to the field names in declaration order, UUIDs
// as upper-case text (either case read), bytes as padded Base64, dates as seconds since
// 2001-01-01 00:00:00 UTC (whole seconds written as integers). Optional values are left out when
// absent and read as absent when missing or null; the two defaulted lists (deliveredTo,
// blockedMembers) are always written and read as empty when missing or null. Unknown keys are
// ignored. Every reader throws DecodingError for a missing required key or a value of the wrong
// type; every writer (json) throws StoreEncodingError for a date that is not finite, which JSON
// cannot hold.

struct MessageRecord {
  QUuid id;
  Bytes sealedBody;
  std::optional<Bytes> sealedFile;
  std::optional<std::string> fileStateRaw;
  bool outgoing = false;
  Date date;
  std::string statusRaw;
  std::optional<Date> expiresAt;
  std::optional<Bytes> sealedUnsupported;
  std::optional<QUuid> senderID;
  std::optional<Bytes> sealedSenderName;
  std::vector<QUuid> deliveredTo;

  bool operator==(const MessageRecord&) const = default;

  // Takes a message; returns its record (the chat it belongs to is not carried). Never throws.
  static MessageRecord fromModel(const ChatMessage& message);
  // Takes nothing; returns a new message holding the record's values, in no chat. Never throws.
  // The second form moves the values out of a record that is done with.
  std::shared_ptr<ChatMessage> makeModel() const&;
  std::shared_ptr<ChatMessage> makeModel() &&;
  // Takes nothing; returns the record's compact JSON text. Throws StoreEncodingError.
  std::string json() const;
  // Takes a JSON value; returns the record; throws DecodingError.
  static MessageRecord fromJson(const nlohmann::json& value);
};

struct ContactRecord {
  QUuid id;
  Bytes sealedName;
  Date createdAt;
  Date lastActivity;
  std::string stateRaw;
  std::int64_t unreadCount = 0;
  bool isVerified = false;
  std::optional<std::int64_t> disappearAfter;
  std::vector<std::string> myRelays;
  std::vector<std::string> previousRelays;
  std::optional<Date> previousRelaysUntil;
  std::vector<std::string> theirRelays;
  std::optional<Date> relaysAnnouncedAt;
  std::optional<std::string> inviteMailbox;
  std::optional<Bytes> sealedInviteMailboxKey;
  std::optional<Bytes> sealedInvitationSecrets;
  std::optional<Bytes> sealedInvitationLink;
  std::optional<Date> inviteExpiresAt;
  std::optional<Bytes> sealedRatchet;
  std::optional<Bytes> sealedAddresses;
  std::optional<Bytes> sealedSafetyCode;
  std::int64_t theirFeatureLevel = 1;
  std::int64_t toldFeatureLevel = 0;
  std::vector<MessageRecord> messages;  // ascending by id

  bool operator==(const ContactRecord&) const = default;

  // Takes a contact and its message records; returns the record with the messages sorted by id.
  // Never throws.
  static ContactRecord fromModel(const Contact& contact, std::vector<MessageRecord> messages);
  // Takes nothing; returns a new contact with every stored value of the record and no messages.
  // Never throws.
  std::shared_ptr<Contact> makeModel() const;
  // Takes nothing; returns the record's compact JSON text with its messages. Throws
  // StoreEncodingError.
  std::string json() const;
  // Takes the message texts (each one message record's JSON) in the order to write them;
  // returns the record's JSON with those as its messages. Throws StoreEncodingError.
  std::string json(const std::vector<const std::string*>& messageTexts) const;
  // Takes a JSON value; returns the record; throws DecodingError.
  static ContactRecord fromJson(const nlohmann::json& value);
};

struct GroupRecord {
  QUuid id;
  Bytes sealedName;
  Date createdAt;
  Date lastActivity;
  std::string stateRaw;
  std::int64_t unreadCount = 0;
  std::optional<std::int64_t> disappearAfter;
  bool isCreator = false;
  std::optional<QUuid> creatorContactID;
  std::optional<Bytes> sealedSession;
  std::optional<Bytes> sealedJoin;
  std::optional<Bytes> sealedRoster;
  std::optional<Date> epochStartedAt;
  std::int64_t messagesThisEpoch = 0;
  std::vector<MessageRecord> messages;  // ascending by id
  std::optional<QUuid> creatorMemberID;
  std::vector<QUuid> blockedMembers;

  bool operator==(const GroupRecord&) const = default;

  // As ContactRecord, for a group.
  static GroupRecord fromModel(const ChatGroup& group, std::vector<MessageRecord> messages);
  std::shared_ptr<ChatGroup> makeModel() const;
  std::string json() const;
  std::string json(const std::vector<const std::string*>& messageTexts) const;
  static GroupRecord fromJson(const nlohmann::json& value);
};

struct OutboxRecord {
  std::string eventID;
  Bytes eventJSON;
  std::vector<std::string> relays;
  std::optional<QUuid> messageID;
  std::string isolation;
  Date createdAt;
  std::int64_t attempts = 0;
  std::optional<Date> republishAt;

  bool operator==(const OutboxRecord&) const = default;

  // Takes an outbox item; returns its record. Never throws.
  static OutboxRecord fromModel(const OutboxItem& item);
  // Takes nothing; returns a new item with the record's values. Never throws.
  std::shared_ptr<OutboxItem> makeModel() const;
  std::string json() const;
  static OutboxRecord fromJson(const nlohmann::json& value);
};

struct SeenRecord {
  std::string eventID;
  Date date;

  bool operator==(const SeenRecord&) const = default;

  static SeenRecord fromModel(const SeenEvent& event);
  std::shared_ptr<SeenEvent> makeModel() const;
  std::string json() const;
  static SeenRecord fromJson(const nlohmann::json& value);
};

// The payload of one shard file: the chats whose id falls into the shard.
struct ShardPayload {
  std::int64_t v = 1;
  std::vector<ContactRecord> contacts;
  std::vector<GroupRecord> groups;

  // Takes nothing; returns the compact JSON text. Throws StoreEncodingError.
  std::string json() const;
  // Takes JSON text; returns the payload ("v" required but its value dropped, "contacts"
  // required, "groups" optional); throws DecodingError, also for text that is not JSON.
  static ShardPayload decode(std::string_view text);
};

// The payload of the state file: the outbox and the seen events.
struct StatePayload {
  std::int64_t v = 1;
  std::vector<OutboxRecord> outbox;
  std::vector<SeenRecord> seen;

  bool operator==(const StatePayload&) const = default;

  std::string json() const;
  // As ShardPayload::decode; "outbox" and "seen" are both required.
  static StatePayload decode(std::string_view text);
};

// Takes two ids; returns whether the first comes before the second in the order of their
// canonical upper-case text (the order of their 16 bytes). Never throws.
bool uuidTextLess(const QUuid& a, const QUuid& b) noexcept;
// Takes records with an `id`; sorts them in that order, the order the store files keep.
template <typename Records>
void sortByIdText(Records& records) {
  std::sort(records.begin(), records.end(),
            [](const auto& a, const auto& b) { return uuidTextLess(a.id, b.id); });
}
// Takes an id; returns the store shard its chat lives in: the low four bits of its first byte.
int shardOf(const QUuid& id) noexcept;
// Takes a date; returns its seconds since 2001-01-01 00:00:00 UTC. Never throws.
double secondsSince2001(Date date) noexcept;
// Takes seconds since 2001-01-01 00:00:00 UTC; returns that date. Never throws.
Date dateFromSecondsSince2001(double seconds) noexcept;

}  // namespace ruvo
