/*
 * Turns the store's records, and the two payloads that hold them, into JSON text and back.
 * Contacts and groups take their messages as finished texts: json() encodes the messages and hands
 * them to the overload that also serves texts encoded earlier. Reading goes member by member and
 * throws DecodingError on a bad one. The payload decoders register their lists with StreamedLists,
 * then parse, which fills the record vectors, and then check the members, which raises any error
 * the parse put aside. Member names appear in both directions and must match.
 */
#include <cmath>
#include <exception>
#include <functional>

#include "crypto/JsonCoding.hpp"
#include "protocol/WireCoding.hpp"
#include "store/StoreJsonWriter.hpp"
#include "store/StoreRecords.hpp"

namespace ruvo {

namespace {

using Json = nlohmann::json;
using namespace wire;

// Dates are stored as seconds counted from 2001, so 86400 means one day after the start of that
// year. Whole and fractional numbers both pass; a string or null throws DecodingError with the
// key's name in it.
Date readStoreDate(const Json& value, const char* key) {
  if (!value.is_number())
    throw DecodingError(std::string("Expected a date for key \"") + key + "\".");
  const double seconds = value.get<double>();
  if (!std::isfinite(seconds)) {
    throw DecodingError(std::string("Expected a finite date for key \"") + key + "\".");
  }
  return dateFromSecondsSince2001(seconds);
}

// Reads a whole list held in the tree, such as the messages inside a contact. The first element
// that fails throws, so a caller gets the full list or nothing.
template <typename Record>
std::vector<Record> readRecords(const Json& value, const char* key) {
  std::vector<Record> out;
  const Json& array = readArray(value, key);
  out.reserve(array.size());
  for (const Json& element : array) out.push_back(Record::fromJson(element));
  return out;
}

// Puts commas only between records: three records a, b and c give a,b,c, and an empty list gives
// no text, so the caller's brackets close as [].
template <typename Record>
std::string joinedJson(const std::vector<Record>& records) {
  std::string out;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += records[i].json();
  }
  return out;
}

// Decodes the records of a payload's top-level lists while the parser reads it: each element is
// decoded as soon as it is complete and then dropped from the tree, so that at most one record's
// tree exists at a time, never the whole payload's. What stays in the tree (the other members,
// the emptied lists) is checked afterwards in the order of the tree readers, and an element's
// error is thrown only where reading the list in that order would have thrown it.
class StreamedLists {
 public:
  // Takes the JSON of one element; decodes it and keeps the record. Throws DecodingError.
  using Decode = std::function<void(const Json& element)>;

  // Call this before parse: see keeps a pointer into lists_ while an array is open, and growing
  // the vector would leave it dangling. The key is held as a view, so its characters must outlive
  // this object.
  void add(std::string_view key, Decode decode, std::function<void()> clear) {
    lists_.push_back(List{key, std::move(decode), std::move(clear), nullptr});
  }

  // Takes the payload text and its name for the error; returns the tree without the lists'
  // elements. Throws DecodingError for text that is not JSON or not an object.
  Json parse(std::string_view text, const char* what) {
    // The last argument turns parse exceptions off, so bad syntax comes back as a discarded value.
    // An exception thrown by the callback itself still passes through.
    Json document = Json::parse(
        text.begin(), text.end(),
        [this](int depth, Json::parse_event_t event, Json& parsed) {
          return see(depth, event, parsed);
        },
        false);
    if (document.is_discarded()) {
      throw DecodingError(std::string("The ") + what + " is not valid JSON.");
    }
    requireObject(document, what);
    return document;
  }

  // Takes the tree and a list's key; throws what reading that list would have thrown: the type
  // of the member (an array), then its first bad element.
  void check(const Json& list, std::string_view key) const {
    // The type is tested before the stored error: if a repeated key ends as a number, that wrong
    // type is reported, not a bad element of the earlier array.
    readArray(list, std::string(key).c_str());
    for (const List& each : lists_) {
      if (each.key == key && each.error) std::rethrow_exception(each.error);
    }
  }

 private:
  struct List {
    std::string_view key;
    Decode decode;
    std::function<void()> clear;
    std::exception_ptr error;
  };

  // Returns true to keep a value in the tree and false to drop it. In {"contacts":[{"id":5}]} the
  // key contacts and its array arrive at depth 1, the inner object at depth 2 and its id at depth
  // 3, so depth 2 inside an open list means one whole element.
  bool see(int depth, Json::parse_event_t event, Json& parsed) {
    using Event = Json::parse_event_t;
    // Keys one level down exist only when the top level is an object: its member names.
    if (depth == 1 && event == Event::key) {
      pendingKey_ = parsed.get<std::string>();
      return true;
    }
    if (depth == 1 && event == Event::array_start) {
      open_ = nullptr;
      for (List& list : lists_) {
        if (list.key == pendingKey_) open_ = &list;
      }
      // A repeated key replaces the member, as the tree does: only the last list counts.
      if (open_ != nullptr) {
        open_->clear();
        open_->error = nullptr;
      }
      return true;
    }
    if (depth == 1 && event == Event::array_end) {
      // Members of an object that follows are also at depth 2; with open_ still set they would be
      // decoded as records and dropped.
      open_ = nullptr;
      return true;
    }
    // Start events pass: the element has no content yet, and refusing it there would skip it
    // undecoded.
    const bool elementDone =
        event == Event::object_end || event == Event::array_end || event == Event::value;
    if (depth != 2 || open_ == nullptr || !elementDone) return true;
    // One bad element spoils the list, so later ones are no longer decoded, but they are still
    // dropped to keep the tree small. Only DecodingError is held back; anything else leaves parse
    // at once.
    if (!open_->error) {
      try {
        open_->decode(parsed);
      } catch (const DecodingError&) {
        open_->error = std::current_exception();
      }
    }
    return false;
  }

  std::vector<List> lists_;
  // The last member name seen at depth 1. The array_start event does not carry it, so it is noted
  // when the key arrives.
  std::string pendingKey_;
  List* open_ = nullptr;
};

// Takes a list of records; returns the decoder that appends one element's record to it, and
// the clearing of it.
template <typename Record>
void streamInto(StreamedLists& lists, std::string_view key, std::vector<Record>& records) {
  // Both lambdas hold a reference to the vector, so it must stay in place while lists is in use;
  // the decoders below declare the payload first, so it outlives lists.
  lists.add(
      key, [&records](const Json& element) { records.push_back(Record::fromJson(element)); },
      [&records] { records.clear(); });
}

}  // namespace

std::string MessageRecord::json() const {
  std::string out;
  // Leaves 4 characters for every 3 bytes of the body plus 160 for the rest: a 300-byte body
  // reserves 160 + 400 = 560. It is only a hint; a longer record makes the string grow.
  out.reserve(160 + sealedBody.size() * 4 / 3);
  StoreJsonWriter w(out);
  w.uuid("id", id);
  w.bytes("sealedBody", sealedBody);
  if (sealedFile) w.bytes("sealedFile", *sealedFile);
  if (fileStateRaw) w.text("fileStateRaw", *fileStateRaw);
  w.boolean("outgoing", outgoing);
  w.date("date", date);
  w.text("statusRaw", statusRaw);
  if (expiresAt) w.date("expiresAt", *expiresAt);
  if (sealedUnsupported) w.bytes("sealedUnsupported", *sealedUnsupported);
  if (senderID) w.uuid("senderID", *senderID);
  if (sealedSenderName) w.bytes("sealedSenderName", *sealedSenderName);
  w.uuids("deliveredTo", deliveredTo);
  w.finish();
  return out;
}

MessageRecord MessageRecord::fromJson(const Json& value) {
  const Json& o = requireObject(value, "a message record");
  MessageRecord r;
  r.id = required(o, "id", readUuid);
  r.sealedBody = required(o, "sealedBody", readBytes);
  r.sealedFile = optional(o, "sealedFile", readBytes);
  r.fileStateRaw = optional(o, "fileStateRaw", readString);
  r.outgoing = required(o, "outgoing", readBool);
  r.date = required(o, "date", readStoreDate);
  r.statusRaw = required(o, "statusRaw", readString);
  r.expiresAt = optional(o, "expiresAt", readStoreDate);
  r.sealedUnsupported = optional(o, "sealedUnsupported", readBytes);
  r.senderID = optional(o, "senderID", readUuid);
  r.sealedSenderName = optional(o, "sealedSenderName", readBytes);
  // json() passes this list to the writer every time, yet a record without it is accepted and
  // reads as an empty list.
  r.deliveredTo = optional(o, "deliveredTo", readUuidList).value_or(std::vector<QUuid>{});
  return r;
}

namespace {

// Encodes every message and hands the texts to `write`, the form the cached path uses too.
template <typename Write>
std::string withMessageTexts(const std::vector<MessageRecord>& messages, Write write) {
  // The pointers go into texts, so they are taken only once it is complete. Both vectors end with
  // this function, so write must not keep the pointers beyond its call.
  std::vector<std::string> texts;
  texts.reserve(messages.size());
  for (const MessageRecord& message : messages) texts.push_back(message.json());
  std::vector<const std::string*> pieces;
  pieces.reserve(texts.size());
  for (const std::string& text : texts) pieces.push_back(&text);
  return write(pieces);
}

}  // namespace

std::string ContactRecord::json() const {
  // Through the same writer as the cached path, so that both give the same bytes.
  return withMessageTexts(messages, [this](const auto& pieces) { return json(pieces); });
}

// Takes the messages from messageTexts alone and does not look at the messages field, so the
// caller must supply one text per message, in order and none of them null.
std::string ContactRecord::json(const std::vector<const std::string*>& messageTexts) const {
  std::size_t size = 1024;
  // The extra 1 is for a comma: texts of 400 and 600 characters reserve 1024 + 401 + 601 = 2026.
  for (const std::string* text : messageTexts) size += text->size() + 1;
  std::string out;
  out.reserve(size);
  StoreJsonWriter w(out);
  w.uuid("id", id);
  w.bytes("sealedName", sealedName);
  w.date("createdAt", createdAt);
  w.date("lastActivity", lastActivity);
  w.text("stateRaw", stateRaw);
  w.integer("unreadCount", unreadCount);
  w.boolean("isVerified", isVerified);
  if (disappearAfter) w.integer("disappearAfter", *disappearAfter);
  w.texts("myRelays", myRelays);
  w.texts("previousRelays", previousRelays);
  if (previousRelaysUntil) w.date("previousRelaysUntil", *previousRelaysUntil);
  w.texts("theirRelays", theirRelays);
  if (relaysAnnouncedAt) w.date("relaysAnnouncedAt", *relaysAnnouncedAt);
  if (inviteMailbox) w.text("inviteMailbox", *inviteMailbox);
  if (sealedInviteMailboxKey) w.bytes("sealedInviteMailboxKey", *sealedInviteMailboxKey);
  if (sealedInvitationSecrets) w.bytes("sealedInvitationSecrets", *sealedInvitationSecrets);
  if (sealedInvitationLink) w.bytes("sealedInvitationLink", *sealedInvitationLink);
  if (inviteExpiresAt) w.date("inviteExpiresAt", *inviteExpiresAt);
  if (sealedRatchet) w.bytes("sealedRatchet", *sealedRatchet);
  if (sealedAddresses) w.bytes("sealedAddresses", *sealedAddresses);
  if (sealedSafetyCode) w.bytes("sealedSafetyCode", *sealedSafetyCode);
  w.integer("theirFeatureLevel", theirFeatureLevel);
  w.integer("toldFeatureLevel", toldFeatureLevel);
  w.rawArray("messages", messageTexts);
  w.finish();
  return out;
}

// One bad message fails the whole contact: readRecords throws, and in a payload StreamedLists
// keeps that as the error of the contacts list.
ContactRecord ContactRecord::fromJson(const Json& value) {
  const Json& o = requireObject(value, "a contact record");
  ContactRecord r;
  r.id = required(o, "id", readUuid);
  r.sealedName = required(o, "sealedName", readBytes);
  r.createdAt = required(o, "createdAt", readStoreDate);
  r.lastActivity = required(o, "lastActivity", readStoreDate);
  r.stateRaw = required(o, "stateRaw", readString);
  r.unreadCount = required(o, "unreadCount", readInt64);
  r.isVerified = required(o, "isVerified", readBool);
  r.disappearAfter = optional(o, "disappearAfter", readInt64);
  r.myRelays = required(o, "myRelays", readStringList);
  r.previousRelays = required(o, "previousRelays", readStringList);
  r.previousRelaysUntil = optional(o, "previousRelaysUntil", readStoreDate);
  r.theirRelays = required(o, "theirRelays", readStringList);
  r.relaysAnnouncedAt = optional(o, "relaysAnnouncedAt", readStoreDate);
  r.inviteMailbox = optional(o, "inviteMailbox", readString);
  r.sealedInviteMailboxKey = optional(o, "sealedInviteMailboxKey", readBytes);
  r.sealedInvitationSecrets = optional(o, "sealedInvitationSecrets", readBytes);
  r.sealedInvitationLink = optional(o, "sealedInvitationLink", readBytes);
  r.inviteExpiresAt = optional(o, "inviteExpiresAt", readStoreDate);
  r.sealedRatchet = optional(o, "sealedRatchet", readBytes);
  r.sealedAddresses = optional(o, "sealedAddresses", readBytes);
  r.sealedSafetyCode = optional(o, "sealedSafetyCode", readBytes);
  r.theirFeatureLevel = required(o, "theirFeatureLevel", readInt64);
  r.toldFeatureLevel = required(o, "toldFeatureLevel", readInt64);
  r.messages = readRecords<MessageRecord>(requiredMember(o, "messages"), "messages");
  return r;
}

std::string GroupRecord::json() const {
  return withMessageTexts(messages, [this](const auto& pieces) { return json(pieces); });
}

std::string GroupRecord::json(const std::vector<const std::string*>& messageTexts) const {
  std::size_t size = 1024;
  for (const std::string* text : messageTexts) size += text->size() + 1;
  std::string out;
  out.reserve(size);
  StoreJsonWriter w(out);
  w.uuid("id", id);
  w.bytes("sealedName", sealedName);
  w.date("createdAt", createdAt);
  w.date("lastActivity", lastActivity);
  w.text("stateRaw", stateRaw);
  w.integer("unreadCount", unreadCount);
  if (disappearAfter) w.integer("disappearAfter", *disappearAfter);
  w.boolean("isCreator", isCreator);
  if (creatorContactID) w.uuid("creatorContactID", *creatorContactID);
  if (sealedSession) w.bytes("sealedSession", *sealedSession);
  if (sealedJoin) w.bytes("sealedJoin", *sealedJoin);
  if (sealedRoster) w.bytes("sealedRoster", *sealedRoster);
  if (epochStartedAt) w.date("epochStartedAt", *epochStartedAt);
  w.integer("messagesThisEpoch", messagesThisEpoch);
  w.rawArray("messages", messageTexts);
  // These two members follow the messages. Readers go by name, but moving them would change the
  // bytes written for an unchanged record.
  if (creatorMemberID) w.uuid("creatorMemberID", *creatorMemberID);
  w.uuids("blockedMembers", blockedMembers);
  w.finish();
  return out;
}

GroupRecord GroupRecord::fromJson(const Json& value) {
  const Json& o = requireObject(value, "a group record");
  GroupRecord r;
  r.id = required(o, "id", readUuid);
  r.sealedName = required(o, "sealedName", readBytes);
  r.createdAt = required(o, "createdAt", readStoreDate);
  r.lastActivity = required(o, "lastActivity", readStoreDate);
  r.stateRaw = required(o, "stateRaw", readString);
  r.unreadCount = required(o, "unreadCount", readInt64);
  r.disappearAfter = optional(o, "disappearAfter", readInt64);
  r.isCreator = required(o, "isCreator", readBool);
  r.creatorContactID = optional(o, "creatorContactID", readUuid);
  r.sealedSession = optional(o, "sealedSession", readBytes);
  r.sealedJoin = optional(o, "sealedJoin", readBytes);
  r.sealedRoster = optional(o, "sealedRoster", readBytes);
  r.epochStartedAt = optional(o, "epochStartedAt", readStoreDate);
  r.messagesThisEpoch = required(o, "messagesThisEpoch", readInt64);
  r.messages = readRecords<MessageRecord>(requiredMember(o, "messages"), "messages");
  r.creatorMemberID = optional(o, "creatorMemberID", readUuid);
  r.blockedMembers = optional(o, "blockedMembers", readUuidList).value_or(std::vector<QUuid>{});
  return r;
}

std::string OutboxRecord::json() const {
  std::string out;
  StoreJsonWriter w(out);
  w.text("eventID", eventID);
  w.bytes("eventJSON", eventJSON);
  w.texts("relays", relays);
  if (messageID) w.uuid("messageID", *messageID);
  w.text("isolation", isolation);
  w.date("createdAt", createdAt);
  w.integer("attempts", attempts);
  if (republishAt) w.date("republishAt", *republishAt);
  w.finish();
  return out;
}

OutboxRecord OutboxRecord::fromJson(const Json& value) {
  const Json& o = requireObject(value, "an outbox record");
  OutboxRecord r;
  r.eventID = required(o, "eventID", readString);
  r.eventJSON = required(o, "eventJSON", readBytes);
  r.relays = required(o, "relays", readStringList);
  r.messageID = optional(o, "messageID", readUuid);
  r.isolation = required(o, "isolation", readString);
  r.createdAt = required(o, "createdAt", readStoreDate);
  r.attempts = required(o, "attempts", readInt64);
  r.republishAt = optional(o, "republishAt", readStoreDate);
  return r;
}

std::string SeenRecord::json() const {
  std::string out;
  StoreJsonWriter w(out);
  w.text("eventID", eventID);
  w.date("date", date);
  w.finish();
  return out;
}

SeenRecord SeenRecord::fromJson(const Json& value) {
  const Json& o = requireObject(value, "a seen record");
  // Values in braces are evaluated left to right, so a record with both members bad reports
  // eventID. They are positional and must follow the order of the fields.
  return SeenRecord{required(o, "eventID", readString), required(o, "date", readStoreDate)};
}

// The outer object can be put together by hand, since its names need no escaping and the records
// are finished JSON. With v at 1 and both lists empty the result is
// {"v":1,"contacts":[],"groups":[]}.
std::string ShardPayload::json() const {
  std::string out = "{\"v\":" + std::to_string(v) + ",\"contacts\":[";
  out += joinedJson(contacts);
  out += "],\"groups\":[";
  out += joinedJson(groups);
  out += "]}";
  return out;
}

// After the parse the members are read in the order v, contacts, groups, which decides the error
// thrown: with a bad contact and a missing v, the caller hears of v.
ShardPayload ShardPayload::decode(std::string_view text) {
  ShardPayload payload;
  StreamedLists lists;
  streamInto(lists, "contacts", payload.contacts);
  streamInto(lists, "groups", payload.groups);
  // Moved out, never copied: a copy recurses once per level of nesting, and a deeply nested
  // payload would overflow the stack.
  const Json document = lists.parse(text, "shard payload");
  required(document, "v", readInt64);  // any version reads alike; the value is dropped
  lists.check(requiredMember(document, "contacts"), "contacts");
  if (const Json* groups = optionalMember(document, "groups")) {
    lists.check(*groups, "groups");
  } else {
    // A repeated key can get here with records already decoded: a groups array followed by a
    // second groups that counts as absent. The tree keeps the second, so the first one's records
    // must go.
    payload.groups.clear();
  }
  return payload;
}

std::string StatePayload::json() const {
  std::string out = "{\"v\":" + std::to_string(v) + ",\"outbox\":[";
  out += joinedJson(outbox);
  out += "],\"seen\":[";
  out += joinedJson(seen);
  out += "]}";
  return out;
}

// Works as ShardPayload::decode does, but both lists are required: a payload without seen throws
// instead of reading as empty.
StatePayload StatePayload::decode(std::string_view text) {
  StatePayload payload;
  StreamedLists lists;
  streamInto(lists, "outbox", payload.outbox);
  streamInto(lists, "seen", payload.seen);
  const Json document = lists.parse(text, "state payload");
  required(document, "v", readInt64);
  lists.check(requiredMember(document, "outbox"), "outbox");
  lists.check(requiredMember(document, "seen"), "seen");
  return payload;
}

}  // namespace ruvo
