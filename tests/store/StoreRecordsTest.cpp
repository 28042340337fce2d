/*
 * Pins down the JSON form of the store's records and of the payloads that list them. A record goes
 * out through json() and comes back through fromJson, and the whole value is compared, so a field
 * lost in either direction shows up. The fixtures fill every optional field of a message and build
 * contacts and groups around it; tests then take a fresh copy and damage one thing at a time. The
 * later tests move up to ShardPayload and StatePayload, where the order in which errors are
 * reported matters as well.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "StoreTestSupport.hpp"
#include "crypto/JsonCoding.hpp"
#include "store/StoreJsonWriter.hpp"

namespace ruvo::test {
namespace {

using Json = nlohmann::json;

// Dates in the JSON count from second 978307200, so these two are written as 0.125 and 60. The
// fraction 0.125 is exact in binary, which lets a test compare it with ==, and 60 covers the
// whole-number form.
MessageRecord fullMessage() {
  return MessageRecord{idInShard(0x12, 1),     bytesOf("body"),       bytesOf("file"),
                       std::string("uploading"), false,                 dateAt(978307200 + 0.125),
                       "delivered",            dateAt(978307200 + 60), bytesOf("raw"),
                       idInShard(0x99, 2),     bytesOf("sender"),     {idInShard(0x01, 3)}};
}

// makeContact supplies only the id, name, dates and status, so the rest is set by hand. An unset
// optional may write no key at all, so a field added to the record belongs here too, or neither
// the round trip nor the key count would cover it.
ContactRecord fullContact() {
  ContactRecord r = ContactRecord::fromModel(*makeContact(idInShard(0x3F, 9)), {fullMessage()});
  r.unreadCount = 3;
  r.isVerified = true;
  r.disappearAfter = 86400;
  r.myRelays = {"wss://a", "wss://b"};
  r.previousRelays = {"wss://old"};
  r.previousRelaysUntil = dateAt(1.8e9);
  r.theirRelays = {"wss://c"};
  r.relaysAnnouncedAt = dateAt(1.75e9);
  r.inviteMailbox = "mailbox";
  r.sealedInviteMailboxKey = bytesOf("k");
  r.sealedInvitationSecrets = bytesOf("s");
  r.sealedInvitationLink = bytesOf("l");
  r.inviteExpiresAt = dateAt(1.9e9);
  r.sealedRatchet = bytesOf("r");
  r.sealedAddresses = bytesOf("a");
  r.sealedSafetyCode = bytesOf("c");
  // The two levels differ so that swapping their keys while writing or reading breaks the
  // comparison.
  r.theirFeatureLevel = 4;
  r.toldFeatureLevel = 3;
  return r;
}

GroupRecord fullGroup() {
  GroupRecord r = GroupRecord::fromModel(*makeGroup(idInShard(0x3F, 10)), {fullMessage()});
  r.disappearAfter = 5;
  r.creatorContactID = idInShard(0x3F, 9);
  r.sealedSession = bytesOf("session");
  r.sealedJoin = bytesOf("join");
  r.sealedRoster = bytesOf("roster");
  // A half second before a whole one: the date has to survive as a fraction, 721692799.5 in the
  // JSON's own count.
  r.epochStartedAt = dateAt(1.7e9 - 0.5);
  r.messagesThisEpoch = 12;
  r.creatorMemberID = idInShard(0x44, 11);
  r.blockedMembers = {idInShard(0x45, 12)};
  return r;
}

// Covers both extremes for contacts: everything set, and a bare one with no messages and its extra
// fields untouched. The outbox record here has its optional id and last date set; the payload test
// reads one with both absent.
TEST(StoreRecords, EveryRecordReadsBackEqual) {
  const ContactRecord contact = fullContact();
  EXPECT_EQ(ContactRecord::fromJson(Json::parse(contact.json())), contact);
  const ContactRecord bare = ContactRecord::fromModel(*makeContact(idInShard(0x01, 1)), {});
  EXPECT_EQ(ContactRecord::fromJson(Json::parse(bare.json())), bare);
  const GroupRecord group = fullGroup();
  EXPECT_EQ(GroupRecord::fromJson(Json::parse(group.json())), group);
  const OutboxRecord outbox{"ev", bytesOf("{\"id\":\"ev\"}"), {"wss://r"}, idInShard(1, 1), "iso",
                            dateAt(1.7e9), 2, dateAt(1.7e9 + 30)};
  EXPECT_EQ(OutboxRecord::fromJson(Json::parse(outbox.json())), outbox);
  const SeenRecord seen{"ev", dateAt(12.5)};
  EXPECT_EQ(SeenRecord::fromJson(Json::parse(seen.json())), seen);
}

TEST(StoreRecords, WritesTheDocumentedJsonForm) {
  const Json message = Json::parse(fullMessage().json());
  // The first group is 0x12 shifted up 24 bits plus serial 1, giving 12000001. Ids are written in
  // upper case and without braces, unlike QUuid's own default text.
  EXPECT_EQ(message["id"], "12000001-1234-4567-89AB-CDEF01234500");
  // Standard base64 with padding kept: four bytes make eight characters, the last two being "==".
  EXPECT_EQ(message["sealedBody"], "Ym9keQ==");
  EXPECT_EQ(message["date"].get<double>(), 0.125);
  // A whole number of seconds is written without a decimal point; "60.0" would parse as a float
  // and fail here.
  EXPECT_TRUE(message["expiresAt"].is_number_integer());
  EXPECT_EQ(message["expiresAt"], 60);
  const Json contact = Json::parse(fullContact().json());
  // Absent optionals leave out their key, so the full count holds only while the fixture sets
  // every field.
  EXPECT_EQ(contact.size(), 24u);
  const Json group = Json::parse(fullGroup().json());
  EXPECT_EQ(group.size(), 17u);

  MessageRecord bare = fullMessage();
  bare.sealedFile.reset();
  bare.fileStateRaw.reset();
  bare.expiresAt.reset();
  bare.sealedUnsupported.reset();
  bare.senderID.reset();
  bare.sealedSenderName.reset();
  bare.deliveredTo.clear();
  bare.date = dateAt(978307200 + 86400);
  // Compared as raw text because a parsed Json sorts its keys and would hide a change of order or
  // spacing. An absent optional leaves no key behind, while the empty deliveredTo still appears as
  // [].
  EXPECT_EQ(bare.json(),
            "{\"id\":\"12000001-1234-4567-89AB-CDEF01234500\",\"sealedBody\":\"Ym9keQ==\","
            "\"outgoing\":false,\"date\":86400,\"statusRaw\":\"delivered\",\"deliveredTo\":[]}");
  EXPECT_EQ(MessageRecord::fromJson(Json::parse(bare.json())), bare);
}

TEST(StoreRecords, PresenceRulesOnReading) {
  // Optional and defaulted keys read as absent (or empty) when missing or null; required ones fail.
  Json message = Json::parse(fullMessage().json());
  for (const char* key : {"sealedFile", "fileStateRaw", "expiresAt", "sealedUnsupported",
                          "senderID", "sealedSenderName"}) {
    message[key] = nullptr;
  }
  message["deliveredTo"] = nullptr;
  // Becomes the array [1,2] under a key no record has; reading has to ignore it.
  message["unknown"] = {1, 2};
  const MessageRecord read = MessageRecord::fromJson(message);
  EXPECT_FALSE(read.sealedFile || read.fileStateRaw || read.expiresAt || read.sealedUnsupported ||
               read.senderID || read.sealedSenderName);
  EXPECT_TRUE(read.deliveredTo.empty());

  Json group = Json::parse(fullGroup().json());
  group.erase("blockedMembers");
  EXPECT_TRUE(GroupRecord::fromJson(group).blockedMembers.empty());

  const Json contact = Json::parse(fullContact().json());
  // Being a list does not make a key optional: previousRelays and messages must be present,
  // whereas deliveredTo and blockedMembers may be left out. Each pass starts from an intact copy,
  // so only the named key can cause the error.
  for (const char* key : {"theirFeatureLevel", "toldFeatureLevel", "previousRelays", "messages"}) {
    Json missing = contact;
    missing.erase(key);
    EXPECT_THROW(ContactRecord::fromJson(missing), DecodingError) << key;
    Json null = contact;
    null[key] = nullptr;
    EXPECT_THROW(ContactRecord::fromJson(null), DecodingError) << key;
  }
  Json noEpochCount = Json::parse(fullGroup().json());
  noEpochCount.erase("messagesThisEpoch");
  EXPECT_THROW(GroupRecord::fromJson(noEpochCount), DecodingError);

  // Values of nearly the right kind are not converted: 1 is no boolean and "0" is no date.
  const std::pair<const char*, Json> badValues[] = {
      {"id", "not-a-uuid"}, {"sealedBody", "@@@="}, {"outgoing", 1}, {"date", "0"}};
  for (const auto& [key, value] : badValues) {
    Json bad = Json::parse(fullMessage().json());
    bad[key] = value;
    EXPECT_THROW(MessageRecord::fromJson(bad), DecodingError) << key;
  }
  // Reading accepts lower-case hex although writing produces upper case; both give the same id.
  Json lower = Json::parse(fullMessage().json());
  lower["id"] = "12000001-1234-4567-89ab-cdef01234500";
  EXPECT_EQ(MessageRecord::fromJson(lower).id, fullMessage().id);
}

// fromModel sorts the messages it is given. Ids starting 90, A0, 10 come out as 10, 90, A0, so
// input positions 0 and 1 end up at 1 and 2. Equality then compares the lists in order, so the
// same messages in another order make a different record.
TEST(StoreRecords, MessagesAreOrderedByIdTextAndOrderCountsForEquality) {
  auto contact = makeContact(idInShard(0x01, 1));
  std::vector<MessageRecord> messages;
  for (std::uint8_t first : {0x90, 0xA0, 0x10}) {
    messages.push_back(MessageRecord::fromModel(*makeMessage(idInShard(first, first))));
  }
  const ContactRecord record = ContactRecord::fromModel(*contact, messages);
  ASSERT_EQ(record.messages.size(), 3u);
  EXPECT_EQ(shardOf(record.messages[0].id), 0);  // 0x10
  EXPECT_EQ(record.messages[1].id, messages[0].id);
  EXPECT_EQ(record.messages[2].id, messages[1].id);
  ContactRecord swapped = record;
  std::swap(swapped.messages[0], swapped.messages[1]);
  EXPECT_NE(swapped, record);
  // The second hex digit picks the shard in both ids: 3f gives 15 and a0 gives 0, whatever the
  // first digit is.
  EXPECT_EQ(shardOf(QUuid("3fffffff-0000-0000-0000-000000000000")), 15);
  EXPECT_EQ(shardOf(QUuid("a0000000-0000-0000-0000-000000000000")), 0);
}

// makeModel leaves the contact's messages out, so they have to be passed to fromModel again for
// the round trip to come out equal.
TEST(StoreRecords, RecordsAndModelsConvertBothWays) {
  const ContactRecord contact = fullContact();
  const auto model = contact.makeModel();
  EXPECT_EQ(model->unreadCount(), 3);
  EXPECT_TRUE(model->messages().empty());
  EXPECT_EQ(ContactRecord::fromModel(*model, contact.messages), contact);
  const GroupRecord group = fullGroup();
  EXPECT_EQ(GroupRecord::fromModel(*group.makeModel(), group.messages), group);
  const MessageRecord message = fullMessage();
  EXPECT_EQ(MessageRecord::fromModel(*message.makeModel()), message);
}

TEST(StoreRecords, TextThatIsNotUtf8StillReadsBack) {
  // The store must never write a file that it cannot read again.
  ContactRecord contact = fullContact();
  contact.myRelays = {std::string("wss://r\xff\xc3(\xe2\x82"), "ok \xc3\xa9 \"\\\n\x01"};
  const ContactRecord read = ContactRecord::fromJson(Json::parse(contact.json()));
  // Each byte that is not part of valid UTF-8 turns into its own U+FFFD, written EF BF BD: one for
  // ff, one for c3, then the "(" is kept, and the cut-off e2 82 gives two. The text changes, but
  // the file stays readable.
  EXPECT_EQ(read.myRelays[0], "wss://r\xEF\xBF\xBD\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD");
  // Valid text is not altered: the accented letter, quote, backslash, newline and control byte all
  // return through JSON escapes.
  EXPECT_EQ(read.myRelays[1], contact.myRelays[1]);
}

// JSON has no form for NaN or infinity. Writing throws even for the optional expiresAt, instead of
// quietly leaving its key out and losing the expiry.
TEST(StoreRecords, ADateThatIsNotFiniteIsNotWritten) {
  for (const double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    MessageRecord message = fullMessage();
    message.expiresAt = dateAt(bad);
    EXPECT_THROW(message.json(), StoreEncodingError);
    const SeenRecord seen{"e", dateAt(bad)};
    EXPECT_THROW(seen.json(), StoreEncodingError);
    ContactRecord contact = fullContact();
    contact.lastActivity = dateAt(bad);
    EXPECT_THROW(contact.json(), StoreEncodingError);
  }
}

// The lists are decoded while the text is parsed; what a payload reads as, and which error comes
// first, is still that of reading its whole tree in order: the version, then each list's type,
// then its first bad element; a repeated key counts once, with its last value.
TEST(StoreRecords, PayloadListsReadAsTheirWholeTreeWould) {
  const std::string contact = fullContact().json();
  const std::string group = fullGroup().json();
  // The two broken contacts lack different keys, so the key named in an error tells which element
  // was reported.
  Json noName = Json::parse(contact);
  noName.erase("sealedName");
  Json noRelays = Json::parse(contact);
  noRelays.erase("myRelays");
  const std::string badFirst = noName.dump();
  const std::string badSecond = noRelays.dump();
  struct Case {
    std::string payload;
    std::size_t contacts;
    std::size_t groups;
    std::string error;  // a part of the error's text; empty: it reads
  };
  // The fourth case shows that text order does not decide: groups comes first and holds a contact
  // without sealedName, yet the error names myRelays, from contacts. In the eighth, a bad list is
  // forgiven because a later contacts key replaces it. A contacts key nested inside "x" is not
  // taken for the list.
  const Case cases[] = {
      {"{\"v\":1,\"contacts\":[" + contact + "," + contact + "],\"groups\":[" + group + "]}", 2, 1,
       ""},
      {"{\"contacts\":[" + badFirst + "]}", 0, 0, "key \"v\""},
      {"{\"v\":1,\"contacts\":[" + contact + "," + badFirst + "," + badSecond + "]}", 0, 0,
       "\"sealedName\""},
      {"{\"v\":1,\"groups\":[" + badFirst + "],\"contacts\":[" + badSecond + "]}", 0, 0,
       "\"myRelays\""},
      {"{\"v\":1,\"contacts\":[" + contact + ",3]}", 0, 0, "a contact record"},
      {"{\"v\":1,\"contacts\":[[" + contact + "]]}", 0, 0, "a contact record"},
      {"{\"v\":1,\"contacts\":{\"a\":" + contact + "}}", 0, 0, "key \"contacts\""},
      {"{\"v\":1,\"contacts\":[" + badFirst + "],\"contacts\":[" + contact + "]}", 1, 0, ""},
      {"{\"v\":1,\"contacts\":[" + contact + "],\"contacts\":[]}", 0, 0, ""},
      {"{\"v\":1,\"contacts\":[" + contact + "],\"contacts\":5}", 0, 0, "key \"contacts\""},
      {"{\"v\":1,\"contacts\":[],\"groups\":[" + group + "],\"groups\":null}", 0, 0, ""},
      {"{\"v\":1,\"contacts\":[],\"x\":{\"contacts\":[3]},\"y\":[[3]]}", 0, 0, ""},
      {"{\"v\":1,\"contacts\":[" + contact + "]", 0, 0, "not valid JSON"},
      {"[{\"v\":1,\"contacts\":[" + contact + "]}]", 0, 0, "an object"},
  };
  for (const Case& c : cases) {
    try {
      const ShardPayload payload = ShardPayload::decode(c.payload);
      EXPECT_EQ(c.error, "") << c.payload;
      ASSERT_EQ(payload.contacts.size(), c.contacts) << c.payload;
      EXPECT_EQ(payload.groups.size(), c.groups) << c.payload;
      for (const ContactRecord& read : payload.contacts) EXPECT_EQ(read, fullContact());
      for (const GroupRecord& read : payload.groups) EXPECT_EQ(read, fullGroup());
    } catch (const DecodingError& e) {
      // Searching for an empty string succeeds at position 0, so the next check alone would pass a
      // case that was meant to read but threw.
      EXPECT_NE(c.error, "") << c.payload << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
  const std::string outbox =
      OutboxRecord{"e", bytesOf("{}"), {"wss://r"}, std::nullopt, "i", dateAt(1), 0, std::nullopt}
          .json();
  const std::string seen = SeenRecord{"s", dateAt(2)}.json();
  // The version may stand between the lists, and two identical seen entries are both kept.
  const StatePayload state = StatePayload::decode("{\"seen\":[" + seen + "," + seen +
                                                  "],\"v\":1,\"outbox\":[" + outbox + "]}");
  EXPECT_EQ(state.outbox.size(), 1u);
  EXPECT_EQ(state.seen.size(), 2u);
  // One bad element, here {}, refuses the whole payload although the outbox record before it is
  // good.
  EXPECT_THROW(StatePayload::decode("{\"v\":1,\"outbox\":[" + outbox + ",{}],\"seen\":[]}"),
               DecodingError);
}

// A reader that recursed once per bracket would need 200,000 levels of stack and crash instead of
// throwing. The nesting sits once in the first list of a payload and once in the last, after a
// list that is already complete.
TEST(StoreRecords, ADeeplyNestedPayloadIsRefusedWithoutExhaustingTheStack) {
  const std::string nested = std::string(200'000, '[') + std::string(200'000, ']');
  EXPECT_THROW(StatePayload::decode(R"({"v":1,"outbox":)" + nested + R"(,"seen":[]})"),
               DecodingError);
  EXPECT_THROW(ShardPayload::decode(R"({"v":1,"contacts":[],"groups":)" + nested + "}"),
               DecodingError);
}

}  // namespace
}  // namespace ruvo::test
