#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/CryptoError.hpp"
#include "crypto/Padding.hpp"
#include "protocol/WireMessage.hpp"

namespace ruvo {
namespace {

using wire::Json;

const QUuid kGroup = QUuid::fromString(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
const QUuid kMember = QUuid::fromString(QStringLiteral("0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9"));
const char* kGroupText = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
const char* kMemberText = "0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9";

FileOffer sampleOffer() {
  return FileOffer{.id = kMember,
                   .name = "a.txt",
                   .type = "public.data",
                   .size = 5,
                   .key = Bytes(32, 0x01),
                   .sha256 = std::string(64, 'a'),
                   .parts = {FilePart{std::string(64, 'b'), 100}},
                   .servers = {"https://files.example"},
                   .sentAt = dateFromSecondsSince1970(1700000000),
                   .ttl = std::nullopt};
}

std::string sampleOfferJson() {
  return std::string(R"({"id":")") + kMemberText +
         R"(","name":"a.txt","type":"public.data","size":5,)"
         R"("key":"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=","sha256":")" +
         std::string(64, 'a') + R"(","parts":[{"sha256":")" + std::string(64, 'b') +
         R"(","size":100}],"servers":["https://files.example"],"sentAt":1700000000})";
}

GroupEpoch sampleEpoch() {
  return GroupEpoch{.number = 3,
                    .secret = Bytes(32, 0xFF),
                    .members = {GroupMember{kMember, "Ann", Bytes{1, 2, 3}, std::nullopt}},
                    .relays = {"wss://relay.example"},
                    .shaped = true};
}

std::string sampleEpochJson() {
  return std::string(R"({"number":3,"secret":"//////////////////////////////////////////8=",)") +
         R"("members":[{"id":")" + kMemberText +
         R"(","name":"Ann","signingKey":"AQID"}],"relays":["wss://relay.example"],"shaped":true})";
}

struct Golden {
  WireMessage message;
  std::string json;
};

std::vector<Golden> goldenCases() {
  using W = WireMessage;
  const std::string g = kGroupText;
  const std::string m = kMemberText;
  return {
      {{W::Hello{"Ann \"A\" \\ é", {"wss://a.example", "wss://b.example"}}},
       R"({"hello":{"name":"Ann \"A\" \\ é","relays":["wss://a.example","wss://b.example"]}})"},
      {{W::Text{kMember, "hi", dateFromSecondsSince1970(1700000000.25), 3600}},
       R"({"text":{"id":")" + m + R"(","body":"hi","sentAt":1700000000.25,"ttl":3600}})"},
      {{W::Text{kMember, "", dateFromSecondsSince1970(-5), std::nullopt}},
       R"({"text":{"id":")" + m + R"(","body":"","sentAt":-5}})"},
      {{W::Receipt{{kMember, kGroup}}}, R"({"receipt":{"ids":[")" + m + R"(",")" + g + R"("]}})"},
      {{W::UpdateRelays{{"wss://c.example"}}}, R"({"updateRelays":{"_0":["wss://c.example"]}})"},
      {{W::SetTimer{86400}}, R"({"setTimer":{"seconds":86400}})"},
      {{W::SetTimer{std::nullopt}}, R"({"setTimer":{}})"},
      {{W::File{sampleOffer()}}, R"({"file":{"_0":)" + sampleOfferJson() + "}}"},
      {{W::Goodbye{}}, R"({"goodbye":{}})"},
      {{W::Supports{4}}, R"({"supports":{"featureLevel":4}})"},
      {{W::GroupInvite{kGroup, "Team", {"Ann", "Bo"}, kMember}},
       R"({"groupInvite":{"group":")" + g +
           R"(","name":"Team","members":["Ann","Bo"],"invitation":")" + m + R"("}})"},
      {{W::GroupInvite{kGroup, "Team", {}, std::nullopt}},
       R"({"groupInvite":{"group":")" + g + R"(","name":"Team","members":[]}})"},
      {{W::GroupJoin{kGroup, kMember, Bytes{0xFB, 0xFF}, "Bo", Bytes{0x00}}},
       R"({"groupJoin":{"group":")" + g + R"(","member":")" + m +
           R"(","signingKey":"+/8=","name":"Bo","postQuantumKey":"AA=="}})"},
      {{W::GroupDecline{kGroup, std::nullopt}}, R"({"groupDecline":{"group":")" + g + R"("}})"},
      {{W::GroupKey{kGroup, "Team", sampleEpoch(), kMember, 60}},
       R"({"groupKey":{"group":")" + g + R"(","name":"Team","epoch":)" + sampleEpochJson() +
           R"(,"creator":")" + m + R"(","timer":60}})"},
      {{W::GroupRemoved{kGroup}}, R"({"groupRemoved":{"group":")" + g + R"("}})"},
      {{W::GroupLeave{kGroup, kMember}},
       R"({"groupLeave":{"group":")" + g + R"(","member":")" + m + R"("}})"},
      {{W::GroupSigningKey{kGroup, kMember, Bytes{1, 2, 3, 4}}},
       R"({"groupSigningKey":{"group":")" + g + R"(","member":")" + m +
           R"(","postQuantumKey":"AQIDBA=="}})"},
  };
}

TEST(WireMessage, EveryCaseWritesItsGoldenJsonAndReadsItBack) {
  std::vector<bool> covered(std::size(WireMessage::caseNames), false);
  for (const Golden& golden : goldenCases()) {
    SCOPED_TRACE(golden.json);
    const Json expected = Json::parse(golden.json);
    EXPECT_EQ(golden.message.toJson(), expected);
    EXPECT_EQ(WireMessage::fromJson(expected), golden.message);
    EXPECT_EQ(WireMessage::fromPadded(golden.message.padded()), golden.message);
    covered[golden.message.value.index()] = true;
  }
  for (std::size_t i = 0; i < covered.size(); ++i) {
    EXPECT_TRUE(covered[i]) << WireMessage::caseNames[i];
  }
}

TEST(WireMessage, ReaderIgnoresUnknownKeysAndReadsNullAsAbsent) {
  const std::string m = kMemberText;
  const Json text = Json::parse(R"({"junk":1,"text":{"id":")" +
                                QString::fromStdString(m).toLower().toStdString() +
                                R"(","body":"x","sentAt":1,"ttl":null,"extra":[1]}})");
  const WireMessage read = WireMessage::fromJson(text);
  EXPECT_EQ(read, (WireMessage{WireMessage::Text{kMember, "x", dateFromSecondsSince1970(1), {}}}));
  EXPECT_EQ(read.toJson()["text"]["id"], m);  // the writer uses upper case

  EXPECT_EQ(WireMessage::fromJson(Json::parse(R"({"setTimer":{"seconds":null}})")),
            (WireMessage{WireMessage::SetTimer{}}));
}

struct BadJson {
  std::string json;
  std::string description;  // a part of the error's text
};

TEST(WireMessage, MalformedJsonFailsWithTheDecodersError) {
  const std::string m = kMemberText;
  const std::vector<BadJson> cases = {
      {R"({})", "Invalid number of keys"},
      {R"({"bogus":{}})", "Invalid number of keys"},
      {R"({"goodbye":{},"supports":{"featureLevel":4}})", "Invalid number of keys"},
      {R"([{"goodbye":{}}])", "Expected an object"},
      {R"({"goodbye":[]})", "Expected an object"},
      {R"({"text":{"id":")" + m + R"(","body":"x"}})", "No value associated with key \"sentAt\""},
      {R"({"text":{"id":")" + m + R"(","body":null,"sentAt":1}})", "found null"},
      {R"({"text":{"id":")" + m + R"(","body":"x","sentAt":"1"}})", "number of seconds"},
      {R"({"text":{"id":"not-a-uuid","body":"x","sentAt":1}})", "invalid UUID"},
      {R"({"text":{"id":"{)" + m + R"(}","body":"x","sentAt":1}})", "invalid UUID"},
      {R"({"updateRelays":{"relays":["wss://a.example"]}})", "key \"_0\""},
      {R"({"file":{"offer":{}}})", "key \"_0\""},
      {R"({"supports":{"featureLevel":4.5}})", "64-bit integer"},
      {R"({"supports":{"featureLevel":9223372036854775808}})", "64-bit integer"},
      {R"({"groupJoin":{"group":")" + m + R"(","member":")" + m +
           R"(","signingKey":"AQI","name":"x"}})",
       "Base64"},
      {R"({"groupKey":{"group":")" + m + R"(","name":"x","creator":")" + m +
           R"(","epoch":{"number":-1,"secret":"","members":[],"relays":[]}}})",
       "unsigned 32-bit"},
      {R"(not json)", "not valid JSON"},
  };
  for (const BadJson& bad : cases) {
    SCOPED_TRACE(bad.json);
    try {
      const Bytes text(bad.json.begin(), bad.json.end());
      WireMessage::fromPadded(padMessage(text));
      ADD_FAILURE() << "decoded";
    } catch (const DecodingError& error) {
      EXPECT_NE(std::string(error.what()).find(bad.description), std::string::npos) << error.what();
    }
  }
}

TEST(WireMessage, UnionWithoutExactlyOneCaseHasTheFixedDescription) {
  for (const char* json :
       {R"({"hello2":{}})", R"({"goodbye":{},"hello":{"name":"","relays":[]}})"}) {
    try {
      WireMessage::fromJson(Json::parse(json));
      ADD_FAILURE() << json;
    } catch (const DecodingError& error) {
      EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.");
    }
  }
}

TEST(WireMessage, BadPaddingIsMalformedBeforeAnyJsonIsRead) {
  Bytes padded = WireMessage{WireMessage::Goodbye{}}.padded();
  padded[0] = 0x7F;  // a length far beyond the data
  try {
    WireMessage::fromPadded(padded);
    ADD_FAILURE();
  } catch (const CryptoError& error) {
    EXPECT_EQ(error.errorCase(), CryptoError::Case::malformed);
  }
}

TEST(WireMessage, JsonBeyondTheLargestBucketIsTooLarge) {
  const auto textOfLength = [](std::size_t jsonLength) {
    const std::size_t overhead =
        WireMessage{WireMessage::Hello{"", {}}}.json().size();  // {"hello":{"name":"","relays":[]}}
    return WireMessage{WireMessage::Hello{std::string(jsonLength - overhead, 'x'), {}}};
  };
  EXPECT_EQ(textOfLength(16380).json().size(), 16380u);
  EXPECT_EQ(textOfLength(16380).padded().size(), 16384u);
  EXPECT_THROW(textOfLength(16381).padded(), CryptoError);
}

// UUIDs are written as upper-case text with dashes, as QUuid spells them; every field's extremes
// and random values must come out alike, and read back to the same UUID.
TEST(WireMessage, UuidTextIsTheUpperCaseSpellingAndReadsBack) {
  std::vector<QUuid> uuids = {
      QUuid(), kGroup, kMember,
      QUuid::fromString(QStringLiteral("FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF")),
      QUuid::fromString(QStringLiteral("00000001-0010-0100-1000-000000000001"))};
  for (int i = 0; i < 200; ++i) uuids.push_back(QUuid::createUuid());
  for (const QUuid& uuid : uuids) {
    const std::string text = wire::uuidText(uuid);
    EXPECT_EQ(text, uuid.toString(QUuid::WithoutBraces).toUpper().toStdString());
    EXPECT_EQ(wire::uuidFromText(text), uuid);
  }
  EXPECT_EQ(wire::uuidText(kGroup), kGroupText);
}

}  // namespace
}  // namespace ruvo
