#include <gtest/gtest.h>

#include <regex>

#include "crypto/CryptoError.hpp"
#include "crypto/Hex.hpp"
#include "crypto/KeyDerivation.hpp"
#include "protocol/Envelope.hpp"
#include "protocol/Invitation.hpp"
#include "protocol/WireMessage.hpp"

namespace ruvo {
namespace {

constexpr double kDay = 86400;

// Seals one message the way the messaging core does: padded JSON, associated data of kind,
// mailbox and KEM ciphertext, the padded form exactly when the ratchet seals sparse.
Bytes seal(DoubleRatchet& ratchet, const WireMessage& message, const std::string& mailbox,
           const std::optional<Bytes>& kemCiphertext) {
  const Envelope::Kind kind = kemCiphertext ? Envelope::Kind::first : Envelope::Kind::regular;
  const bool sparse = ratchet.sendChainSparse;
  const Bytes ad = Envelope::associatedData(kind, mailbox, kemCiphertext, sparse);
  const DoubleRatchet::Encrypted sealed = ratchet.encrypt(message.padded(), ad, true);
  EXPECT_EQ(sealed.sparse, sparse);
  const Envelope envelope{kind, kemCiphertext, sealed.header, sealed.body};
  return sparse ? envelope.paddedBytes(sealed.messageKey) : envelope.bytes();
}

Envelope parse(const Bytes& bytes, bool expectFirst) {
  return bytes.at(0) == Envelope::paddedFormByte ? Envelope::fromPadded(bytes, expectFirst)
                                                 : Envelope::fromBytes(bytes);
}

WireMessage open(DoubleRatchet& ratchet, const Envelope& envelope, const std::string& mailbox,
                 bool sparse) {
  const Bytes ad = Envelope::associatedData(envelope.kind, mailbox, envelope.kemCiphertext, sparse);
  return WireMessage::fromPadded(ratchet.decrypt(envelope.header, envelope.body, ad).plaintext);
}

bool listensOnBaseKeys(const AddressBook& book) {
  const std::vector<AddressBook::Spot> spots = book.listeningSpots(std::nullopt);
  for (std::uint32_t index = 0; index <= 5; ++index) {
    const bool found = std::any_of(spots.begin(), spots.end(), [&](const AddressBook::Spot& s) {
      return s.index == index && !s.addressKey.has_value();
    });
    if (!found) return false;
  }
  return true;
}

struct Levels {
  std::int64_t inviter;
  std::int64_t invitee;
  bool sparse;
};

class HandshakeAtLevels : public ::testing::TestWithParam<Levels> {};

TEST_P(HandshakeAtLevels, BothSidesEndWithOneSessionAndTalk) {
  const Levels levels = GetParam();
  const Date now = dateFromSecondsSince1970(1700000000);
  auto [made, secrets] = Invitation::make({"wss://relay1.example"}, levels.inviter, kDay, now);
  const std::string link = made.link();

  // The invitee answers from the link alone and sends at once, in first envelopes.
  const Invitation read = Invitation::fromLink(link);
  auto [invitee, encapsulated] = read.accept(now, levels.invitee);
  ASSERT_EQ(encapsulated.size(), 1120u);
  EXPECT_EQ(invitee.ratchet.sendChainSparse, levels.sparse);
  const WireMessage hello{WireMessage::Hello{"Bo", {"wss://relay2.example"}}};
  const WireMessage text{WireMessage::Text{QUuid::createUuid(), "hi", now, std::nullopt}};
  const Bytes first = seal(invitee.ratchet, hello, read.mailbox, encapsulated);
  const Bytes second = seal(invitee.ratchet, text, read.mailbox, encapsulated);
  EXPECT_EQ(first[0], levels.sparse ? 0x02 : 0x21);

  // The inviter reads its stored link again and completes with the key from the envelope.
  const Envelope firstEnvelope = parse(first, true);
  ASSERT_EQ(firstEnvelope.kind, Envelope::Kind::first);
  const Invitation stored = Invitation::fromLink(link);
  Session inviter = secrets.complete(stored, *firstEnvelope.kemCiphertext);

  EXPECT_EQ(inviter.safetyCode, invitee.safetyCode);
  EXPECT_TRUE(std::regex_match(invitee.safetyCode, std::regex("([0-9]{5} ){11}[0-9]{5}")));
  EXPECT_EQ(invitee.addresses.sendKey, inviter.addresses.receiveKey);
  EXPECT_EQ(invitee.addresses.receiveKey, inviter.addresses.sendKey);
  EXPECT_NE(invitee.addresses.sendKey, invitee.addresses.receiveKey);
  for (const Session* session : {&inviter, &invitee}) {
    EXPECT_EQ(session->addresses.nextSend, 0u);
    EXPECT_EQ(session->addresses.highestReceived, -1);
    EXPECT_TRUE(session->addresses.received.empty());
    EXPECT_TRUE(listensOnBaseKeys(session->addresses));
  }

  EXPECT_EQ(open(inviter.ratchet, firstEnvelope, stored.mailbox, levels.sparse), hello);
  EXPECT_EQ(open(inviter.ratchet, parse(second, true), stored.mailbox, levels.sparse), text);

  // And back: the inviter's reply opens on the invitee's side.
  const std::string replyMailbox = hexString(hkdf(inviter.addresses.sendKey, {}, "test", 32));
  const WireMessage reply{WireMessage::Receipt{{std::get<WireMessage::Text>(text.value).id}}};
  const bool replySparse = inviter.ratchet.sendChainSparse;
  const Bytes replyBytes = seal(inviter.ratchet, reply, replyMailbox, std::nullopt);
  EXPECT_EQ(open(invitee.ratchet, parse(replyBytes, false), replyMailbox, replySparse), reply);
}

INSTANTIATE_TEST_SUITE_P(FeatureLevels, HandshakeAtLevels,
                         ::testing::Values(Levels{4, 4, true}, Levels{4, 3, false},
                                           Levels{3, 4, false}, Levels{3, 3, false}));

TEST(Handshake, ExpiredInvitationIsRefusedBeforeAnyKeyWork) {
  const Date now = dateFromSecondsSince1970(1700000000);
  const Invitation invitation =
      Invitation::fromLink(Invitation::make({"wss://relay.example"}, 4, 60, now).first.link());
  try {
    invitation.accept(invitation.expiresAt, 4);
    ADD_FAILURE() << "accepted at expiry";
  } catch (const CryptoError& error) {
    EXPECT_EQ(error.errorCase(), CryptoError::Case::invitationExpired);
  }
  EXPECT_NO_THROW(invitation.accept(invitation.expiresAt - std::chrono::duration<double>(1), 4));
}

TEST(Handshake, ATamperedLinkGivesTheInviterAnotherSession) {
  // Both sides salt the session secret with the payload read back from the same link text, so a
  // relay line changed on the way makes the sessions disagree instead of silently matching.
  const Date now = dateFromSecondsSince1970(1700000000);
  auto [made, secrets] = Invitation::make({"wss://relay1.example"}, 4, kDay, now);
  Invitation tampered = Invitation::fromLink(made.link());
  tampered.relays = {"wss://evil.example"};
  auto [invitee, encapsulated] = tampered.accept(now, 4);
  const Session inviter = secrets.complete(Invitation::fromLink(made.link()), encapsulated);
  EXPECT_NE(inviter.safetyCode, invitee.safetyCode);
}

TEST(Handshake, SafetyCodeGroupsKeepLeadingZeros) {
  // Any secret gives twelve groups of exactly five digits; a group's value below 10000 is padded.
  bool sawLeadingZero = false;
  for (std::uint8_t seed = 0; seed < 64 && !sawLeadingZero; ++seed) {
    const std::string code = Session::safetyCodeFor(Bytes(32, seed));
    ASSERT_EQ(code.size(), 71u);
    ASSERT_TRUE(std::regex_match(code, std::regex("([0-9]{5} ){11}[0-9]{5}"))) << code;
    for (std::size_t g = 0; g < 12; ++g) sawLeadingZero |= code[g * 6] == '0';
  }
  EXPECT_TRUE(sawLeadingZero);
  // The code is hkdf(secret, "safety-code", 60) read five bytes at a time modulo 100000.
  const Bytes secret(32, 9);
  const Bytes material = hkdf(secret, {}, "safety-code", 60);
  std::uint64_t firstGroup = 0;
  for (int i = 0; i < 5; ++i)
    firstGroup = (firstGroup << 8) | material[static_cast<std::size_t>(i)];
  char expected[6];
  std::snprintf(expected, sizeof expected, "%05u", static_cast<unsigned>(firstGroup % 100000));
  EXPECT_EQ(Session::safetyCodeFor(secret).substr(0, 5), expected);
}

}  // namespace
}  // namespace ruvo
