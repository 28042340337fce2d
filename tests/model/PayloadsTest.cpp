#include <gtest/gtest.h>

#include "crypto/JsonCoding.hpp"
#include "model/FileAttachment.hpp"
#include "model/GroupJoin.hpp"
#include "model/GroupRoster.hpp"
#include "protocol/WireCoding.hpp"

namespace ruvo {
namespace {

using wire::Json;

const QUuid memberId = QUuid::fromString(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
const QUuid contactId = QUuid::fromString(QStringLiteral("0E984725-C51C-4BF4-9960-E1C80E27ABA0"));

FileAttachment sampleFile() {
  FileAttachment file;
  file.name = "a/b.txt";
  file.type = "public.plain-text";
  file.size = 5;
  file.key = Bytes(32, 0xAB);
  file.sha256 = std::string(64, 'f');
  file.parts = {FilePart{std::string(64, 'e'), 300}};
  file.servers = {"https://files1.example"};
  file.upload.done["https://files1.example"] = {0, 2};
  file.upload.complete = {"https://files1.example"};
  return file;
}

TEST(PayloadsTest, FileAttachmentGoldenFormHasExactlyTenKeys) {
  const Json json = sampleFile().toJson();
  const Json expected = Json::parse(R"({
    "v":1,"name":"a/b.txt","type":"public.plain-text","size":5,
    "key":"q6urq6urq6urq6urq6urq6urq6urq6urq6urq6urq6s=","sha256":")" +
                                    std::string(64, 'f') + R"(",
    "parts":[{"sha256":")" + std::string(64, 'e') +
                                    R"(","size":300}],
    "servers":["https://files1.example"],
    "upload":{"done":{"https://files1.example":[0,2]},"complete":["https://files1.example"]},
    "serverCopiesDeleted":false})");
  EXPECT_EQ(json, expected);
  EXPECT_FALSE(json.contains("formatVersion"));
  EXPECT_EQ(FileAttachment::fromJson(json), sampleFile());
}

TEST(PayloadsTest, FileAttachmentReadsDefaultsAndIgnoresTheVersion) {
  Json minimal = sampleFile().toJson();
  for (const char* key : {"servers", "upload", "serverCopiesDeleted", "v"}) minimal.erase(key);
  minimal["extra"] = "ignored";
  FileAttachment read = FileAttachment::fromJson(minimal);
  EXPECT_TRUE(read.servers.empty());
  EXPECT_EQ(read.upload, UploadProgress{});
  EXPECT_FALSE(read.serverCopiesDeleted);
  EXPECT_EQ(read.formatVersion, 1);

  Json seven = sampleFile().toJson();
  seven["v"] = 7;
  seven["upload"] = Json{{"done", nullptr}};
  read = FileAttachment::fromJson(seven);
  EXPECT_EQ(read.formatVersion, 1);
  EXPECT_EQ(read.toJson()["v"], 1);
  EXPECT_TRUE(read.upload.done.empty());

  FileAttachment other = sampleFile();
  other.upload.done["https://files1.example"].insert(1);
  EXPECT_NE(other, sampleFile());
}

TEST(PayloadsTest, MalformedPayloadsFailTheWholeDecode) {
  const struct {
    const char* what;
    std::function<void()> decode;
  } cases[] = {
      {"attachment without key",
       [] {
         Json j = sampleFile().toJson();
         j.erase("key");
         FileAttachment::fromJson(j);
       }},
      {"size as text",
       [] {
         Json j = sampleFile().toJson();
         j["size"] = "5";
         FileAttachment::fromJson(j);
       }},
      {"part without size",
       [] {
         Json j = sampleFile().toJson();
         j["parts"][0].erase("size");
         FileAttachment::fromJson(j);
       }},
      {"join without signingKey",
       [] {
         GroupJoin::fromJson(Json{{"memberID", wire::uuidText(memberId)}, {"name", ""}});
       }},
      {"join with a bad UUID",
       [] {
         GroupJoin::fromJson(Json{{"memberID", "nope"}, {"signingKey", "AA=="}, {"name", ""}});
       }},
      {"roster with three contacts elements",
       [] {
         GroupRoster::fromJson(
             Json{{"contacts",
                   {wire::uuidText(memberId), wire::uuidText(contactId), wire::uuidText(memberId)}},
                  {"invited", Json::array()}});
       }},
      {"roster without invited",
       [] {
         GroupRoster::fromJson(Json{{"contacts", Json::array()}});
       }},
      {"not an object", [] { GroupRoster::fromJson(Json::array()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(c.decode(), DecodingError);
  }
}

TEST(PayloadsTest, RosterWritesFlatPairsAndLeavesAbsentOptionalsOut) {
  GroupRoster roster;
  roster.contacts[memberId] = contactId;
  Json json = roster.toJson();
  EXPECT_EQ(json, (Json{{"contacts", {wire::uuidText(memberId), wire::uuidText(contactId)}},
                        {"invited", Json::array()}}));
  roster.departed = std::vector<QUuid>{};
  json = roster.toJson();
  EXPECT_EQ(json["departed"], Json::array());
  EXPECT_EQ(GroupRoster::fromJson(json), roster);

  // Lower-case UUIDs are read; a repeated key keeps the later pair.
  const std::string lower = wire::uuidText(memberId);
  Json mixed{{"contacts",
              {QString::fromStdString(lower).toLower().toStdString(), wire::uuidText(memberId),
               lower, wire::uuidText(contactId)}},
             {"invited", Json::array()},
             {"invitations", nullptr}};
  const GroupRoster read = GroupRoster::fromJson(mixed);
  EXPECT_EQ(read.contacts.at(memberId), contactId);
  EXPECT_FALSE(read.invitations);
  EXPECT_EQ(read.toJson()["contacts"][0], lower);
}

TEST(PayloadsTest, GroupJoinRoundTripsAndNullOptionalsReadAbsent) {
  GroupJoin join{memberId,  Bytes(32, 1), "", std::vector<std::string>{"Ann"},
                 contactId, std::nullopt};
  const Json json = join.toJson();
  EXPECT_EQ(json, (Json{{"memberID", wire::uuidText(memberId)},
                        {"signingKey", "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE="},
                        {"name", ""},
                        {"invitedWith", {"Ann"}},
                        {"invitation", wire::uuidText(contactId)}}));
  EXPECT_EQ(GroupJoin::fromJson(json), join);
  Json nulls = json;
  nulls["invitedWith"] = nullptr;
  EXPECT_FALSE(GroupJoin::fromJson(nulls).invitedWith);
}

}  // namespace
}  // namespace ruvo
