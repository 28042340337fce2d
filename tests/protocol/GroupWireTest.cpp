#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/CryptoError.hpp"
#include "protocol/GroupWire.hpp"

namespace ruvo {
namespace {

using wire::Json;

const QUuid kId = QUuid::fromString(QStringLiteral("0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9"));

TEST(GroupWire, EveryCaseWritesItsGoldenJsonAndReadsItBack) {
  using G = GroupWire;
  const std::string id = "0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9";
  FileOffer offer{.id = kId,
                  .name = "n",
                  .type = "public.data",
                  .size = 0,
                  .key = Bytes{},
                  .sha256 = "",
                  .parts = {},
                  .servers = {},
                  .sentAt = dateFromSecondsSince1970(2.5),
                  .ttl = 7};
  const std::vector<std::pair<GroupWire, std::string>> cases = {
      {{G::Text{kId, "hey", dateFromSecondsSince1970(1700000000), 30}},
       R"({"text":{"id":")" + id + R"(","body":"hey","sentAt":1700000000,"ttl":30}})"},
      {{G::Text{kId, "hey", dateFromSecondsSince1970(1), std::nullopt}},
       R"({"text":{"id":")" + id + R"(","body":"hey","sentAt":1}})"},
      {{G::File{offer}},
       R"({"file":{"_0":{"id":")" + id +
           R"(","name":"n","type":"public.data","size":0,"key":"","sha256":"","parts":[],)"
           R"("servers":[],"sentAt":2.5,"ttl":7}}})"},
      {{G::Receipt{{kId}}}, R"({"receipt":{"ids":[")" + id + R"("]}})"},
      {{G::Rename{"New"}}, R"({"rename":{"name":"New"}})"},
      {{G::SetTimer{std::nullopt}}, R"({"setTimer":{}})"},
      {{G::SetTimer{600}}, R"({"setTimer":{"seconds":600}})"},
      {{G::Left{}}, R"({"left":{}})"},
  };
  for (const auto& [value, json] : cases) {
    SCOPED_TRACE(json);
    EXPECT_EQ(Json::parse(wire::dump(value.toJson())), Json::parse(json));
    EXPECT_EQ(GroupWire::fromJsonBytes(value.json()), value);
    EXPECT_EQ(GroupWire::fromJson(Json::parse(json)), value);
  }
}

TEST(GroupWire, ReadsOnlyItsOwnCases) {
  const GroupWire read = GroupWire::fromJson(Json::parse(
      R"({"text":{"id":"0a1b2c3d-4e5f-4061-8293-a4b5c6d7e8f9","body":"b","sentAt":0,"x":1},"y":2})"));
  EXPECT_EQ(read, (GroupWire{GroupWire::Text{kId, "b", dateFromSecondsSince1970(0), {}}}));
  for (const char* json :
       {R"({"hello":{"name":"a","relays":[]}})", R"({"left":{},"rename":{"name":"a"}})"}) {
    try {
      GroupWire::fromJson(Json::parse(json));
      ADD_FAILURE() << json;
    } catch (const DecodingError& error) {
      EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.");
    }
  }
}

TEST(GroupWire, JsonOf11056BytesOrMoreIsTooLarge) {
  const std::size_t overhead = GroupWire{GroupWire::Rename{""}}.json().size();
  const auto renameOfLength = [&](std::size_t total) {
    return GroupWire{GroupWire::Rename{std::string(total - overhead, 'n')}};
  };
  EXPECT_EQ(renameOfLength(11055).json().size(), 11055u);
  try {
    renameOfLength(11056).json();
    ADD_FAILURE();
  } catch (const CryptoError& error) {
    EXPECT_EQ(error.errorCase(), CryptoError::Case::messageTooLarge);
  }
}

}  // namespace
}  // namespace ruvo
