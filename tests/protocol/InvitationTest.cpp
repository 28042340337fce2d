#include <gtest/gtest.h>

#include <functional>

#include "crypto/Base64.hpp"
#include "crypto/ByteReader.hpp"
#include "crypto/CryptoError.hpp"
#include "platform/crypto/PlatformCrypto.hpp"
#include "protocol/Invitation.hpp"

namespace ruvo {
namespace {

using wire::Json;

// A valid X-Wing public key and fixed fields, so that payloads can be built byte by byte.
struct PayloadParts {
  Bytes kemPublicKey = platform::XWingPrivateKey(Bytes(32, 5)).publicKey();
  Bytes ratchetPublicKey = Bytes(32, 0x33);
  Bytes mailbox = Bytes(32, 0xAB);
  std::uint32_t expiresAt = 1700000000;

  Bytes build(const std::string& text) const {
    Bytes out{0x02};
    appendBigEndianUInt32(out, expiresAt);
    out.insert(out.end(), kemPublicKey.begin(), kemPublicKey.end());
    out.insert(out.end(), ratchetPublicKey.begin(), ratchetPublicKey.end());
    out.insert(out.end(), mailbox.begin(), mailbox.end());
    out.insert(out.end(), text.begin(), text.end());
    return out;
  }
};

std::string urlSafe(const Bytes& payload, bool keepPadding = false) {
  std::string text = base64Encode(payload);
  if (keepPadding) return text;
  for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

std::string linkOf(const Bytes& payload) { return "ruvo://invite#" + urlSafe(payload); }

void expectMalformed(const std::string& link, const char* what) {
  try {
    Invitation::fromLink(link);
    ADD_FAILURE() << what << ": read";
  } catch (const CryptoError& error) {
    EXPECT_EQ(error.errorCase(), CryptoError::Case::malformed) << what;
  }
}

TEST(InvitationLink, ReadsEveryAcceptedSpellingAlike) {
  const PayloadParts parts;
  const Bytes payload = parts.build("wss://relay.example\nruvo-level=4");
  const std::string fragment = urlSafe(payload);
  const Invitation expected = Invitation::fromLink(linkOf(payload));
  EXPECT_EQ(expected.relays, std::vector<std::string>{"wss://relay.example"});
  EXPECT_EQ(expected.featureLevel, 4);
  std::string mailbox;
  for (int i = 0; i < 32; ++i) mailbox += "ab";
  EXPECT_EQ(expected.mailbox, mailbox);
  EXPECT_EQ(secondsSince1970(expected.expiresAt), 1700000000.0);
  EXPECT_EQ(expected.payload(), payload);

  for (const std::string& link :
       {"RUVO://INVITE#" + fragment, "tavelo://invite#" + fragment,
        "ruvo://invite/anything#" + fragment, "  \n\truvo://invite#" + fragment + "\r\n ",
        "ruvo://invite#" + urlSafe(payload, true)}) {
    EXPECT_EQ(Invitation::fromLink(link), expected) << link;
  }
}

TEST(InvitationLink, RefusesStructuralFaults) {
  const PayloadParts parts;
  const Bytes good = parts.build("wss://relay.example");
  const std::string fragment = urlSafe(good);
  const auto cut = [&](std::size_t length) {
    return linkOf(Bytes(good.begin(), good.begin() + length));
  };
  Bytes wrongVersion = good;
  wrongVersion[0] = 0x01;

  expectMalformed("ruvo://invite" + fragment, "no #");
  expectMalformed("https://invite#" + fragment, "another scheme");
  expectMalformed("ruvo://invit#" + fragment, "short path");
  expectMalformed("ruvo://invite#" + fragment.substr(0, 10) + " " + fragment.substr(10),
                  "blank inside");
  expectMalformed("ruvo://invite#" + fragment.substr(0, 10) + "*" + fragment.substr(10),
                  "bad character");
  std::string remainderOne = fragment;
  while (remainderOne.size() % 4 != 1) remainderOne += "A";
  expectMalformed("ruvo://invite#" + remainderOne, "length leaving a remainder of 1");
  expectMalformed("ruvo://invite#", "empty payload");
  expectMalformed(linkOf(wrongVersion), "version 1");
  for (std::size_t length : {1u, 4u, 5u, 1220u, 1252u, 1284u})
    expectMalformed(cut(length), "short field");
  expectMalformed(linkOf(parts.build("")), "exactly 1285 bytes");
  expectMalformed(linkOf(parts.build("ruvo-level=4")), "only a level line");
  expectMalformed(linkOf(parts.build("ws://relay.example\nwss://127.0.0.1\nwss://nas.local")),
                  "no usable relay");
}

TEST(InvitationLink, RefusedKemKeyPassesOnTheKeyLibrarysError) {
  PayloadParts parts;
  parts.kemPublicKey.assign(1216, 0xFF);  // ML-KEM coefficients of 4095 are out of range
  EXPECT_THROW(Invitation::fromLink(linkOf(parts.build("wss://relay.example"))),
               platform::PlatformCryptoError);
}

TEST(InvitationLink, KeepsAtMostSixteenDistinctPublicWssRelays) {
  const PayloadParts parts;
  std::string text =
      "ws://plain.example\nhttps://web.example\nwss://127.0.0.1\nwss://10.0.0.2\nwss://router.lan\n"
      "\n\nwss://a.example\nwss://a.example\nWSS://caps.example\nwss://b.example";
  const Invitation small = Invitation::fromLink(linkOf(parts.build(text)));
  EXPECT_EQ(small.relays, (std::vector<std::string>{"wss://a.example", "wss://b.example"}));

  std::string many;
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) {
    const std::string relay = "wss://r" + std::to_string(i) + ".example";
    many += relay + "\n" + relay + "\n";
    if (expected.size() < 16) expected.push_back(relay);
  }
  EXPECT_EQ(Invitation::fromLink(linkOf(parts.build(many))).relays, expected);
}

TEST(InvitationLink, LevelComesOnlyFromAValidLastLine) {
  const PayloadParts parts;
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"ruvo-level=4", 4},       {"ruvo-level=1", 1},
      {"ruvo-level=1000", 1000}, {"ruvo-level=0", {}},
      {"ruvo-level=1001", {}},   {"ruvo-level=", {}},
      {"ruvo-level=abc", {}},    {"ruvo-level=99999999999999999999", {}},
      {"RUVO-LEVEL=4", {}},      {"ruvo-level= 4", {}}};
  for (const auto& [line, level] : cases) {
    const Invitation read = Invitation::fromLink(linkOf(parts.build("wss://r.example\n" + line)));
    EXPECT_EQ(read.featureLevel, level) << line;
    EXPECT_EQ(read.relays.size(), 1u);
  }
  EXPECT_EQ(Invitation::fromLink(linkOf(parts.build("ruvo-level=4\nwss://r.example"))).featureLevel,
            std::nullopt);
}

// A link is handed over by hand: characters typed after it or cut from its end change only its
// last line, so it still reads, but the session it opens would never be the inviter's.
TEST(InvitationLink, AnEnteredLinkMustBeAsLongAsTheFormatWritesIt) {
  const auto [invitation, secrets] =
      Invitation::make({"wss://relay1.example", "wss://relay2.example"}, 5, 3600);
  const std::string link = invitation.link();
  std::string padded = link;
  while ((padded.size() - link.find('#') - 1) % 4 != 0) padded += '=';
  std::string standard = "ruvo://invite#" + base64Encode(invitation.payload());

  struct Case {
    std::string what;
    std::string link;
    bool reads;
  };
  std::vector<Case> cases{
      {"as written", link, true},
      {"with its padding", padded, true},
      {"in the standard alphabet", standard, true},
      {"between blanks", " \n" + link + "\r\n", true},
  };
  for (const char* added : {"Cy", "A", "AA", "AAA", "AAAA", "x9", "0", "ruvo"}) {
    cases.push_back({std::string("with ") + added + " added", link + added, false});
  }
  // Up to the whole level line (17 characters of Base64 hold its 13 bytes with the line feed).
  for (std::size_t cut = 1; cut <= 17; ++cut) {
    cases.push_back({"cut by " + std::to_string(cut), link.substr(0, link.size() - cut), false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.reads) {
      EXPECT_EQ(Invitation::fromEnteredLink(c.link), invitation);
      continue;
    }
    try {
      Invitation::fromEnteredLink(c.link);
      ADD_FAILURE() << "read";
    } catch (const CryptoError& error) {
      EXPECT_EQ(error.errorCase(), CryptoError::Case::malformed);
    }
  }
  // A level out of the format's range reads as none: its link is whole and stays readable.
  for (const std::int64_t level : {0, 2000}) {
    auto [outOfRange, unused] = Invitation::make({"wss://relay1.example"}, 5, 3600);
    outOfRange.featureLevel = level;
    EXPECT_NO_THROW(Invitation::fromEnteredLink(outOfRange.link())) << level;
  }
  // A link that never had a level ends with a relay's address, whole.
  const PayloadParts parts;
  EXPECT_NO_THROW(Invitation::fromEnteredLink(linkOf(parts.build("wss://relay.example"))));
  EXPECT_THROW(Invitation::fromEnteredLink(linkOf(parts.build("wss://relay.example\n"))),
               CryptoError);
}

TEST(InvitationLink, ExpiryIsClampedToThirtyTwoBits) {
  auto [invitation, secrets] = Invitation::make({"wss://relay.example"}, 4, 0);
  const std::vector<std::pair<double, std::uint32_t>> cases = {{-100, 0},
                                                               {0.5, 0},
                                                               {1.9, 1},
                                                               {1700000000.7, 1700000000},
                                                               {4294967295.0, 4294967295u},
                                                               {1e12, 4294967295u}};
  for (const auto& [seconds, field] : cases) {
    invitation.expiresAt = dateFromSecondsSince1970(seconds);
    EXPECT_EQ(bigEndianUInt32(1, invitation.payload()), field) << seconds;
  }
}

TEST(InvitationLink, MadeInvitationRoundTripsThroughItsLink) {
  const Date now = dateFromSecondsSince1970(1700000000.25);
  auto [invitation, secrets] =
      Invitation::make({"wss://relay1.example", "wss://relay2.example"}, 4, 3600.5, now);
  EXPECT_EQ(secondsSince1970(invitation.expiresAt), 1700003600.0);
  EXPECT_EQ(invitation.kemPublicKey.size(), 1216u);
  EXPECT_EQ(invitation.mailbox.size(), 64u);
  const std::string link = invitation.link();
  EXPECT_EQ(link.rfind("ruvo://invite#", 0), 0u);
  EXPECT_EQ(link.find_first_of("+/=", link.find('#')), std::string::npos);
  const Invitation read = Invitation::fromLink(link);
  EXPECT_EQ(read, invitation);
  EXPECT_EQ(read.payload(), invitation.payload());

  EXPECT_EQ(Invitation::make({"wss://r.example"}, 3, 60).first.featureLevel, std::nullopt);
  EXPECT_EQ(Invitation::make({"wss://r.example"}, 5, 60).first.featureLevel, 5);
}

TEST(InvitationSecrets, JsonNeedsTheThreeKeysButNotTheVersion) {
  const InvitationSecrets secrets(Bytes(32, 1), Bytes(32, 2), Bytes(32, 3));
  Json json = secrets.toJson();
  EXPECT_EQ(json["v"], 1);
  json["v"] = 7;
  EXPECT_EQ(InvitationSecrets::fromJson(json), secrets);
  json.erase("v");
  EXPECT_EQ(InvitationSecrets::fromJson(json).formatVersion, 1);
  for (const char* key : {"kemSeed", "ratchetPrivateKey", "mailboxPrivateKey"}) {
    Json missing = secrets.toJson();
    missing.erase(key);
    EXPECT_THROW(InvitationSecrets::fromJson(missing), DecodingError) << key;
  }
}

}  // namespace
}  // namespace ruvo
