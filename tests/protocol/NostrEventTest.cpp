#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>

#include "crypto/Hex.hpp"
#include "crypto/SchnorrKey.hpp"
#include "platform/crypto/PlatformCrypto.hpp"
#include "protocol/NostrEvent.hpp"

namespace ruvo {
namespace {

using wire::Json;

SchnorrKey testKey() { return SchnorrKey::fromSecret(Bytes(32, 0x11)); }

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

NostrEvent sampleEvent() {
  return NostrEvent::sign(testKey(), 1700000000, NostrEvent::kindSealed,
                          {{"p", std::string(64, 'a')}, {"expiration", "1700086400"}}, "hi");
}

TEST(NostrEvent, SerializationIsBuiltByHand) {
  struct Case {
    std::string pubkey;
    std::int64_t createdAt;
    std::int64_t kind;
    NostrEvent::Tags tags;
    std::string content;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"P",
       1700000000,
       1059,
       {{"p", "ab"}, {"expiration", "1700086400"}},
       "hi",
       R"([0,"P",1700000000,1059,[["p","ab"],["expiration","1700086400"]],"hi"])"},
      {"P", -5, 0, {}, "", R"([0,"P",-5,0,[],""])"},
      {"P", 1, 5, {{}, {"e"}}, "x", R"([0,"P",1,5,[[],["e"]],"x"])"},
      {"P", 1, 1, {}, "a\nb\tc\"d\\e\bf\fg\rh", R"([0,"P",1,1,[],"a\nb\tc\"d\\e\bf\fg\rh"])"},
      {"P",
       1,
       1,
       {},
       "\x01|\x1f|\x7f|/|\xc3\xa9|\xf0\x9f\x98\x80",
       "[0,\"P\",1,1,[],\"\x01|\x1f|\x7f|/|\xc3\xa9|\xf0\x9f\x98\x80\"]"},
      {"\"",
       9223372036854775807,
       -9223372036854775807 - 1,
       {{"\\"}},
       "",
       R"([0,"\"",9223372036854775807,-9223372036854775808,[["\\"]],""])"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NostrEvent::serialize(c.pubkey, c.createdAt, c.kind, c.tags, c.content), c.expected);
  }
  // The content may hold a NUL, which is copied too.
  const std::string withNul("a\0b", 3);
  EXPECT_EQ(NostrEvent::serialize("P", 0, 0, {}, withNul),
            std::string("[0,\"P\",0,0,[],\"a\0b\"]", 20));
  EXPECT_EQ(hexString(NostrEvent::computeID("P", 0, 0, {}, "")),
            hexString(platform::SHA256::hash(Bytes{'[', '0', ',', '"', 'P', '"', ',', '0', ',', '0',
                                                   ',', '[', ']', ',', '"', '"', ']'})));
}

TEST(NostrEvent, ChangingAnySignedFieldBreaksVerification) {
  const NostrEvent event = sampleEvent();
  ASSERT_TRUE(event.verify());
  EXPECT_EQ(event.pubkey, hexString(testKey().publicKey()));
  const std::vector<std::pair<const char*, std::function<void(NostrEvent&)>>> changes = {
      {"pubkey",
       [](NostrEvent& e) {
         e.pubkey = hexString(SchnorrKey::fromSecret(Bytes(32, 2)).publicKey());
       }},
      {"created_at", [](NostrEvent& e) { e.created_at += 1; }},
      {"kind", [](NostrEvent& e) { e.kind = 1; }},
      {"tag element", [](NostrEvent& e) { e.tags[1][1] = "1700086401"; }},
      {"tag order", [](NostrEvent& e) { std::swap(e.tags[0], e.tags[1]); }},
      {"content", [](NostrEvent& e) { e.content = "hj"; }},
      {"sig", [](NostrEvent& e) { e.sig[5] = e.sig[5] == '0' ? '1' : '0'; }},
      {"id in upper case", [](NostrEvent& e) { e.id = upper(e.id); }},
      {"pubkey in upper case", [](NostrEvent& e) { e.pubkey = upper(e.pubkey); }},
      {"sig not hex", [](NostrEvent& e) { e.sig[0] = 'z'; }},
      {"sig too short", [](NostrEvent& e) { e.sig.resize(126); }},
      {"pubkey not a key", [](NostrEvent& e) { e.pubkey = std::string(64, 'f'); }},
      {"odd-length pubkey", [](NostrEvent& e) { e.pubkey += "0"; }},
  };
  for (const auto& [what, change] : changes) {
    NostrEvent changed = event;
    change(changed);
    EXPECT_FALSE(changed.verify()) << what;
  }
}

TEST(NostrEvent, UpperCaseKeyAndSignatureVerifyWhenTheIdCoversThatText) {
  const SchnorrKey key = testKey();
  NostrEvent event;
  event.pubkey = upper(hexString(key.publicKey()));
  event.created_at = 1;
  event.kind = 1059;
  event.content = "x";
  const Bytes digest = NostrEvent::computeID(event.pubkey, 1, 1059, {}, "x");
  event.id = hexString(digest);
  event.sig = upper(hexString(key.sign(digest)));
  EXPECT_TRUE(event.verify());
}

TEST(NostrEvent, FirstTagValueSkipsShortTags) {
  NostrEvent event;
  event.tags = {{}, {"p"}, {"p", "a"}, {"p", "b"}};
  EXPECT_EQ(event.firstTagValue("p"), "a");
  EXPECT_EQ(event.firstTagValue("e"), std::nullopt);
  event.tags = {{"e", "x"}};
  EXPECT_EQ(event.firstTagValue("p"), std::nullopt);
}

TEST(NostrEvent, EqualityIsCanonicalUnicodeAndOrderedTags) {
  NostrEvent a = sampleEvent();
  NostrEvent b = a;
  a.content = "caf\xc3\xa9";   // precomposed
  b.content = "cafe\xcc\x81";  // e + combining acute
  EXPECT_EQ(a, b);
  b.content = a.content;
  std::swap(b.tags[0], b.tags[1]);
  EXPECT_NE(a, b);
}

TEST(NostrEvent, JsonNeedsAllSevenTypedKeys) {
  const NostrEvent event = sampleEvent();
  Json json = event.toJson();
  json["extra"] = {1, 2};
  EXPECT_EQ(NostrEvent::fromJson(json), event);
  EXPECT_TRUE(NostrEvent::fromJson(Json::parse(wire::dump(json))).verify());

  for (const char* key : {"id", "pubkey", "created_at", "kind", "tags", "content", "sig"}) {
    Json missing = event.toJson();
    missing.erase(key);
    EXPECT_THROW(NostrEvent::fromJson(missing), DecodingError) << key;
  }
  const std::vector<std::pair<const char*, Json>> mistyped = {
      {"created_at", "1700000000"},
      {"created_at", 1.5},
      {"kind", nullptr},
      {"tags", Json::array({"p"})},
      {"tags", Json::array({Json::array({1})})},
      {"content", 5},
      {"sig", Json::array()}};
  for (const auto& [key, value] : mistyped) {
    Json bad = event.toJson();
    bad[key] = value;
    EXPECT_THROW(NostrEvent::fromJson(bad), DecodingError) << key << " " << value;
  }
  EXPECT_THROW(NostrEvent::fromJson(Json::array()), DecodingError);
}

}  // namespace
}  // namespace ruvo
