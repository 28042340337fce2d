// The signed server list: event checks, sizes, the list's parser with its entry rules, the
// cleaning of texts, the built-in keys and the frames of the fetch.
#include <gtest/gtest.h>

#include "ServerListSigner.hpp"
#include "platform/crypto/PlatformCrypto.hpp"
#include "relay/SignedServerList.hpp"

namespace ruvo {
namespace {

using nlohmann::json;
using test::entry;
using test::listEvent;
using test::ListSigner;

json listWith(json relays, std::int64_t version = 1) {
  return {{"version", version}, {"relays", std::move(relays)}};
}

// Pads a JSON object with an ignored member so that its dump has exactly `size` bytes.
json paddedTo(json object, std::size_t size) {
  object["pad"] = "";
  const std::size_t base = object.dump().size();
  object["pad"] = std::string(size - base, 'x');
  return object;
}

TEST(SignedServerListTest, VerifiesAGoodEventAndRefusesEveryBrokenCheck) {
  const ListSigner signer;
  const auto keys = test::keysFor(signer);
  const json list = listWith(json::array({entry("wss://relay.example.com")}));
  const auto good = SignedServerList::verify(listEvent(signer, list), keys);
  ASSERT_TRUE(good);
  EXPECT_EQ(good->version, 1);
  ASSERT_EQ(good->relays.size(), 1u);
  EXPECT_EQ(good->relays[0].info,
            (ServerInfo{"Operator op", "op", "Hoster", "Iceland", {}, {}, {}}));

  const ListSigner stranger;
  const SchnorrKey otherPublisher = SchnorrKey::fromSeed(Bytes(32, 0x77));
  NostrEvent upperCase = listEvent(signer, list);
  upperCase.pubkey = QString::fromStdString(upperCase.pubkey).toUpper().toStdString();
  NostrEvent wrongKind = listEvent(signer, list);
  wrongKind = NostrEvent::sign(test::publisherKey(), 1, 30079, wrongKind.tags, wrongKind.content);
  NostrEvent tampered = listEvent(signer, list);
  tampered.content = stranger.content(list.dump());
  const json badSignature = {{"list", base64Encode(Bytes{'{', '}'})},
                             {"signature", base64Encode(Bytes(63, 1))}};
  const json longSignature = {{"list", base64Encode(Bytes{'{', '}'})},
                              {"signature", base64Encode(Bytes(65, 1))}};
  const auto withContent = [](std::string content) {
    return NostrEvent::sign(test::publisherKey(), 1, NostrEvent::kindServerList,
                            {{"d", "ruvo-servers-2"}}, std::move(content));
  };
  const std::pair<const char*, NostrEvent> refused[] = {
      {"list signed by an unknown key", listEvent(stranger, list)},
      {"other publisher", listEvent(signer, list, 1, otherPublisher)},
      {"upper-case pubkey", upperCase},
      {"other kind", wrongKind},
      {"other d tag", listEvent(signer, list, 1, test::publisherKey(), {{"d", "ruvo-servers-1"}})},
      {"no d tag", listEvent(signer, list, 1, test::publisherKey(), {})},
      {"event signature broken by a content swap", tampered},
      {"content not JSON", withContent("nope")},
      {"content not an object", withContent("[]")},
      {"63-byte signature", withContent(badSignature.dump())},
      {"65-byte signature", withContent(longSignature.dump())},
      {"list not Base64", withContent(R"({"list":"%%","signature":"AA=="})")},
  };
  for (const auto& [why, event] : refused)
    EXPECT_FALSE(SignedServerList::verify(event, keys)) << why;

  // The second key signs as well as the first; a key whose list fails to parse ends the search.
  const ListSigner second;
  const SignedServerList::Keys both{{signer.publicKey(), second.publicKey()}, keys.publisher};
  EXPECT_TRUE(SignedServerList::verify(listEvent(second, list), both));
}

TEST(SignedServerListTest, SizeLimitsAreExact) {
  const ListSigner signer;
  const auto keys = test::keysFor(signer);
  const json list = listWith(json::array({entry("wss://relay.example.com")}));

  const auto withContentOfSize = [&](std::size_t size) {
    json content = json::parse(signer.content(list.dump()));
    return NostrEvent::sign(test::publisherKey(), 1, NostrEvent::kindServerList,
                            {{"d", "ruvo-servers-2"}}, paddedTo(content, size).dump());
  };
  EXPECT_TRUE(SignedServerList::verify(withContentOfSize(131'072), keys));
  EXPECT_FALSE(SignedServerList::verify(withContentOfSize(131'073), keys));

  EXPECT_TRUE(SignedServerList::verify(listEvent(signer, paddedTo(list, 65'536)), keys));
  EXPECT_FALSE(SignedServerList::verify(listEvent(signer, paddedTo(list, 65'537)), keys));
}

TEST(SignedServerListTest, ParseVersionAndCounts) {
  const auto parse = [](const json& list) {
    const std::string text = list.dump();
    return SignedServerList::parse(Bytes(text.begin(), text.end()));
  };
  for (const json& version : {json(0), json(-1), json(2.5), json("1"), json(nullptr)}) {
    EXPECT_FALSE(parse({{"version", version}})) << version;
  }
  EXPECT_EQ(parse({{"version", 3.0}})->version, 3);
  EXPECT_FALSE(parse(json::array()));

  const auto many = [](int count, const char* scheme) {
    json entries = json::array();
    for (int i = 0; i < count; ++i) {
      entries.push_back(entry(std::string(scheme) + "://s" + std::to_string(i) + ".example.com"));
    }
    return entries;
  };
  const auto noFiles = parse(listWith(many(32, "wss")));
  ASSERT_TRUE(noFiles);
  EXPECT_EQ(noFiles->relays.size(), 32u);
  EXPECT_TRUE(noFiles->fileServers.empty());
  EXPECT_FALSE(parse(listWith(many(33, "wss"))));
  EXPECT_FALSE(
      parse({{"version", 1}, {"relays", many(20, "wss")}, {"fileServers", many(13, "https")}}));
  EXPECT_FALSE(parse({{"version", 1}, {"fileServers", nullptr}}));
  EXPECT_FALSE(parse({{"version", 1}, {"relays", entry("wss://a.example.com")}}));
  EXPECT_FALSE(parse({{"version", 1}, {"relays", json::array({entry("wss://a.example.com"), 1})}}));
  // One host under both schemes is fine.
  EXPECT_TRUE(parse({{"version", 1},
                     {"relays", json::array({entry("wss://same.example.com")})},
                     {"fileServers", json::array({entry("https://same.example.com")})}}));
}

TEST(SignedServerListTest, EntryRulesRefuseTheWholeArray) {
  const std::string relay = "wss://relay.example.com";
  const std::string longHost = "wss://" + std::string(118, 'a') + ".com";  // 128 bytes
  ASSERT_EQ(longHost.size(), 128u);
  const auto accepts = [](const json& item, ServerCatalog::Kind kind) {
    const json array = json::array({entry("wss://first.example.com"), item});
    const json files = json::array({item});
    return SignedServerList::parseEntries(kind == ServerCatalog::Kind::relays ? &array : &files,
                                          kind)
        .has_value();
  };
  EXPECT_TRUE(accepts(entry(relay), ServerCatalog::Kind::relays));
  EXPECT_TRUE(accepts(entry(longHost), ServerCatalog::Kind::relays));
  EXPECT_TRUE(accepts(entry("https://files.example.com"), ServerCatalog::Kind::fileServers));

  const std::pair<std::string, ServerCatalog::Kind> refused[] = {
      {relay + "/", ServerCatalog::Kind::relays},
      {relay + "?a=1", ServerCatalog::Kind::relays},
      {relay + "#x", ServerCatalog::Kind::relays},
      {"wss://Relay.example.com", ServerCatalog::Kind::relays},
      {"wss://user@relay.example.com", ServerCatalog::Kind::relays},
      {"wss://user:pw@relay.example.com", ServerCatalog::Kind::relays},
      {"wss://" + std::string(119, 'a') + ".com", ServerCatalog::Kind::relays},
      {"ws://relay.example.com", ServerCatalog::Kind::relays},
      {"http://files.example.com", ServerCatalog::Kind::fileServers},
      {"https://files.example.com", ServerCatalog::Kind::relays},
      {"wss://192.168.1.10", ServerCatalog::Kind::relays},
      {"wss://127.0.0.1", ServerCatalog::Kind::relays},
      {"wss://localhost", ServerCatalog::Kind::relays},
      {ServerCatalog::relays().backups[0], ServerCatalog::Kind::relays},
      {ServerCatalog::relays().retired[0], ServerCatalog::Kind::relays},
      {ServerCatalog::fileServers().defaults[0], ServerCatalog::Kind::fileServers},
      {"wss://first.example.com", ServerCatalog::Kind::relays},  // repeated in the array
  };
  for (const auto& [url, kind] : refused) EXPECT_FALSE(accepts(entry(url), kind)) << url;

  json blankOperator = entry(relay);
  blankOperator["operator"] = " \t\n\u200b\a ";
  EXPECT_FALSE(accepts(blankOperator, ServerCatalog::Kind::relays));
  json missingCountry = entry(relay);
  missingCountry.erase("country");
  EXPECT_FALSE(accepts(missingCountry, ServerCatalog::Kind::relays));
  json numericURL = entry(relay);
  numericURL["url"] = 5;
  EXPECT_FALSE(accepts(numericURL, ServerCatalog::Kind::relays));
}

TEST(SignedServerListTest, CleanText) {
  const auto clean = [](const json& value) { return SignedServerList::cleanText(&value); };
  const std::pair<json, std::optional<std::string>> cases[] = {
      {"  Relay Co \n", "Relay Co"},
      {"Re\u200blay\a\u200d Co", "Relay Co"},  // format, control and joiner all go
      {"\u202eevil", "evil"},
      {" \t\u200b ", std::nullopt},
      {5, std::nullopt},
      {nullptr, std::nullopt},
      {std::string(80, 'a'), std::string(64, 'a')},
      // Characters, not bytes: 64 flags of two scalars each stay whole.
      {std::string(70, 'x').replace(0, 0, "\U0001F1EE\U0001F1F8"),
       "\U0001F1EE\U0001F1F8" + std::string(63, 'x')},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(clean(value), expected) << value;
  EXPECT_FALSE(SignedServerList::cleanText(nullptr));
}

TEST(SignedServerListTest, KeysFromTexts) {
  const ListSigner signer;
  const std::string good = base64Encode(signer.publicKey());
  const std::string publisher(64, 'a');
  Bytes offCurve = signer.publicKey();
  offCurve[64] ^= 1;
  EXPECT_EQ(SignedServerList::Keys::fromTexts({"bad", good}, publisher)->lists.size(), 1u);
  EXPECT_FALSE(SignedServerList::Keys::fromTexts({"bad", base64Encode(offCurve)}, publisher));
  EXPECT_FALSE(SignedServerList::Keys::fromTexts({good}, std::string(63, 'a')));
  EXPECT_FALSE(SignedServerList::Keys::fromTexts({good}, std::string(64, 'g')));
  const auto& builtIn = SignedServerList::Keys::builtIn();
  ASSERT_TRUE(builtIn);
  EXPECT_EQ(builtIn->lists.size(), 2u);
}

TEST(SignedServerListTest, ListKeysMustBeUncompressedPointsOnTheCurve) {
  const Bytes good = ListSigner().publicKey();
  Bytes offCurve = good;
  offCurve[64] ^= 1;
  Bytes compressedPrefix = good;
  compressedPrefix[0] = 0x02;
  const std::pair<Bytes, bool> cases[] = {
      {good, true},
      {offCurve, false},
      {compressedPrefix, false},
      {Bytes(good.begin(), good.end() - 1), false},
      {Bytes(65, 0), false},
      {Bytes{}, false},
  };
  for (const auto& [bytes, valid] : cases) {
    EXPECT_EQ(platform::P256::isValidPublicKey(bytes), valid) << hexString(bytes);
  }
}

TEST(SignedServerListTest, ReadFrame) {
  const NostrEvent event =
      NostrEvent::sign(test::publisherKey(), 1, NostrEvent::kindServerList, {}, "x");
  json withoutSig = event.toJson();
  withoutSig.erase("sig");
  enum Kind { isEvent, isEnd, isSkip };
  const std::pair<std::string, Kind> cases[] = {
      {json::array({"EVENT", "s", event.toJson()}).dump(), isEvent},
      {R"(["EOSE","s"])", isEnd},
      {R"(["CLOSED","s","no"])", isEnd},
      {"not json", isEnd},
      {"{}", isEnd},
      {"[]", isEnd},
      {"[1]", isEnd},
      {R"(["NOTICE","hi"])", isSkip},
      {R"(["OK","id",true,""])", isSkip},
      {R"(["AUTH","challenge"])", isSkip},
      {R"(["EVENT","s"])", isSkip},
      {R"(["EVENT","s","text"])", isSkip},
      {json::array({"EVENT", "s", withoutSig}).dump(), isSkip},
  };
  for (const auto& [text, kind] : cases) {
    const auto frame = SignedServerList::readFrame(text);
    EXPECT_EQ(static_cast<int>(frame.index()), static_cast<int>(kind)) << text;
  }
  EXPECT_EQ(std::get<NostrEvent>(SignedServerList::readFrame(cases[0].first)), event);
}

}  // namespace
}  // namespace ruvo
