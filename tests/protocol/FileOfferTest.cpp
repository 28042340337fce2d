#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "protocol/FileOffer.hpp"

namespace ruvo {
namespace {

using wire::Json;

FileOffer acceptableOffer() {
  return FileOffer{.id = QUuid::createUuid(),
                   .name = "photo.jpg",
                   .type = "public.jpeg",
                   .size = 1000,
                   .key = Bytes(32, 7),
                   .sha256 = std::string(64, 'f'),
                   .parts = {FilePart{std::string(64, '0'), 1100}},
                   .servers = {"https://files1.example", "https://files2.example/base"},
                   .sentAt = dateFromSecondsSince1970(1700000000),
                   .ttl = std::nullopt};
}

struct Variation {
  const char* what;
  std::function<void(FileOffer&)> change;
  bool acceptable;
};

TEST(FileOffer, AcceptanceBoundsEverySizeCountAndServer) {
  const std::string hex64(64, 'a');
  const std::vector<Variation> variations = {
      {"as built", [](FileOffer&) {}, true},
      {"31-byte key", [](FileOffer& o) { o.key.resize(31); }, false},
      {"33-byte key", [](FileOffer& o) { o.key.resize(33); }, false},
      {"upper-case hash", [](FileOffer& o) { o.sha256 = std::string(64, 'F'); }, true},
      {"63-digit hash", [](FileOffer& o) { o.sha256.resize(63); }, false},
      {"65-digit hash", [](FileOffer& o) { o.sha256 += "a"; }, false},
      {"hash with g", [](FileOffer& o) { o.sha256[10] = 'g'; }, false},
      {"size at limit", [](FileOffer& o) { o.size = 26214400; }, true},
      {"size over limit", [](FileOffer& o) { o.size = 26214401; }, false},
      {"size zero", [](FileOffer& o) { o.size = 0; }, true},
      {"negative size", [](FileOffer& o) { o.size = -1; }, false},
      {"no parts", [](FileOffer& o) { o.parts.clear(); }, false},
      {"13 full parts",
       [&](FileOffer& o) {
         o.parts.assign(13, FilePart{hex64, 4194304});
       },
       true},
      {"14 parts",
       [&](FileOffer& o) {
         o.parts.assign(14, FilePart{hex64, 1});
       },
       false},
      {"empty part",
       [&](FileOffer& o) {
         o.parts.push_back(FilePart{hex64, 0});
       },
       false},
      {"oversize part",
       [&](FileOffer& o) {
         o.parts.push_back(FilePart{hex64, 4194305});
       },
       false},
      {"part hash not hex", [](FileOffer& o) { o.parts[0].sha256[0] = 'z'; }, false},
      {"no servers", [](FileOffer& o) { o.servers.clear(); }, false},
      {"5 servers", [](FileOffer& o) { o.servers.assign(5, "https://f.example"); }, true},
      {"6 servers", [](FileOffer& o) { o.servers.assign(6, "https://f.example"); }, false},
      {"http server", [](FileOffer& o) { o.servers[1] = "http://files.example"; }, false},
      {"HTTPS in capitals", [](FileOffer& o) { o.servers[1] = "HTTPS://files.example"; }, false},
      {"loopback server", [](FileOffer& o) { o.servers[1] = "https://127.0.0.1"; }, false},
      {"private server", [](FileOffer& o) { o.servers[1] = "https://192.168.0.9:8443"; }, false},
      {"local name", [](FileOffer& o) { o.servers[1] = "https://nas.local"; }, false},
      {"no host", [](FileOffer& o) { o.servers[1] = "https:files.example"; }, false},
      {"not a URL", [](FileOffer& o) { o.servers[1] = "files example"; }, false},
  };
  for (const Variation& variation : variations) {
    FileOffer offer = acceptableOffer();
    variation.change(offer);
    EXPECT_EQ(offer.isAcceptable(), variation.acceptable) << variation.what;
  }
}

TEST(FileOffer, JsonKeepsEveryFieldAndTtlIsOptional) {
  FileOffer offer = acceptableOffer();
  offer.ttl = 3600;
  offer.sentAt = dateFromSecondsSince1970(1700000000.5);
  EXPECT_EQ(FileOffer::fromJson(offer.toJson()), offer);

  Json json = acceptableOffer().toJson();
  EXPECT_FALSE(json.contains("ttl"));
  EXPECT_EQ(json.size(), 9u);
  json["ttl"] = nullptr;
  EXPECT_FALSE(FileOffer::fromJson(json).ttl.has_value());

  for (const char* key :
       {"id", "name", "type", "size", "key", "sha256", "parts", "servers", "sentAt"}) {
    Json missing = acceptableOffer().toJson();
    missing.erase(key);
    EXPECT_THROW(FileOffer::fromJson(missing), DecodingError) << key;
  }
}

}  // namespace
}  // namespace ruvo
