#include <gtest/gtest.h>

#include "crypto/Hex.hpp"
#include "platform/crypto/PlatformCrypto.hpp"
#include "protocol/FilePart.hpp"
#include "protocol/GroupEpoch.hpp"

namespace ruvo {
namespace {

using wire::Json;

TEST(GroupRecords, EpochAndMemberOptionalsAreLeftOutAndReadFromNull) {
  GroupEpoch epoch{.number = 4294967295u,
                   .secret = Bytes(32, 9),
                   .members = {GroupMember{QUuid::createUuid(), "Ann", Bytes(32, 1), Bytes(32, 2)},
                               GroupMember{QUuid::createUuid(), "Bo", Bytes(32, 3), std::nullopt}},
                   .relays = {"wss://relay.example"},
                   .shaped = std::nullopt};
  const Json json = epoch.toJson();
  EXPECT_FALSE(json.contains("shaped"));
  EXPECT_FALSE(json["members"][1].contains("postQuantumKeyHash"));
  EXPECT_EQ(GroupEpoch::fromJson(json), epoch);

  Json withNulls = json;
  withNulls["shaped"] = nullptr;
  withNulls["members"][0]["postQuantumKeyHash"] = nullptr;
  withNulls["unknown"] = "ignored";
  const GroupEpoch read = GroupEpoch::fromJson(withNulls);
  EXPECT_FALSE(read.shaped.has_value());
  EXPECT_FALSE(read.members[0].postQuantumKeyHash.has_value());

  withNulls["shaped"] = false;
  EXPECT_EQ(GroupEpoch::fromJson(withNulls).shaped, std::optional<bool>(false));
}

TEST(GroupRecords, EpochRefusesMissingOrMistypedFields) {
  const Json good = GroupEpoch{1, Bytes(32), {}, {}, true}.toJson();
  for (const char* key : {"number", "secret", "members", "relays"}) {
    Json missing = good;
    missing.erase(key);
    EXPECT_THROW(GroupEpoch::fromJson(missing), DecodingError) << key;
  }
  for (const Json& number : {Json(-1), Json(4294967296LL), Json(1.5), Json("1")}) {
    Json bad = good;
    bad["number"] = number;
    EXPECT_THROW(GroupEpoch::fromJson(bad), DecodingError) << number;
  }
  Json member = GroupMember{QUuid::createUuid(), "A", Bytes(32), std::nullopt}.toJson();
  member.erase("signingKey");
  EXPECT_THROW(GroupMember::fromJson(member), DecodingError);
}

TEST(GroupRecords, FilePartsCutAtFourMebibytes) {
  struct Case {
    std::size_t length;
    std::vector<std::int64_t> sizes;
  };
  for (const Case& c : std::vector<Case>{
           {0, {}},
           {272, {272}},
           {4194304, {4194304}},
           {4194305, {4194304, 1}},
           {26220800, {4194304, 4194304, 4194304, 4194304, 4194304, 4194304, 1054976}}}) {
    Bytes sealed(c.length);
    for (std::size_t i = 0; i < sealed.size(); ++i) sealed[i] = static_cast<std::uint8_t>(i * 31);
    const std::vector<FilePart> parts = FilePart::parts(sealed);
    ASSERT_EQ(parts.size(), c.sizes.size()) << c.length;
    std::size_t offset = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(parts[i].size, c.sizes[i]);
      const ByteView slice = ByteView(sealed).subspan(offset, static_cast<std::size_t>(c.sizes[i]));
      EXPECT_EQ(parts[i].sha256, hexString(platform::SHA256::hash(slice)));
      offset += static_cast<std::size_t>(c.sizes[i]);
    }
  }
  EXPECT_EQ(FilePart::parts(Bytes{}), std::vector<FilePart>{});
  EXPECT_EQ(FilePart::parts(Bytes{'a', 'b', 'c'})[0].sha256,
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(GroupRecords, FilePartJsonNeedsBothKeys) {
  EXPECT_EQ(FilePart::fromJson(Json::parse(R"({"sha256":"ab","size":3})")), (FilePart{"ab", 3}));
  EXPECT_THROW(FilePart::fromJson(Json::parse(R"({"sha256":"ab"})")), DecodingError);
  EXPECT_THROW(FilePart::fromJson(Json::parse(R"({"size":3})")), DecodingError);
}

}  // namespace
}  // namespace ruvo
