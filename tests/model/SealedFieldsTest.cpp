#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "crypto/AddressBook.hpp"
#include "crypto/JsonCoding.hpp"
#include "model/ChatGroup.hpp"
#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"
#include "model/SealedBox.hpp"
#include "model/SealedValues.hpp"
#include "model/TestStorageKey.hpp"
#include "protocol/InvitationSecrets.hpp"

namespace ruvo {
namespace {

using platform::PlatformCryptoError;

class SealedFieldsTest : public test::TestStorageKey {
 protected:
  Bytes sealedUnder(const platform::SymmetricKey& other, const std::string& text) {
    return platform::ChaChaPoly::seal(Bytes(text.begin(), text.end()), other.bytes());
  }
  Bytes sealBytes(const Bytes& plaintext) { return SealedBox::seal(plaintext); }
};

TEST_F(SealedFieldsTest, EmptyTextSealsToTwentyEightBytesAndFreshNoncesDiffer) {
  const Bytes empty = SealedBox::sealText("");
  EXPECT_EQ(empty.size(), 28u);
  EXPECT_EQ(SealedBox::openText(empty), "");
  const Bytes a = SealedBox::sealText("same");
  const Bytes b = SealedBox::sealText("same");
  EXPECT_EQ(a.size(), b.size());
  EXPECT_NE(a, b);
}

TEST_F(SealedFieldsTest, OpenedTextRepairsIllFormedUtf8) {
  EXPECT_EQ(SealedBox::openText(sealBytes({0x66, 0xFF, 0x6F})), "f\xEF\xBF\xBDo");
  // A truncated three-byte sequence is one replacement; a surrogate is replaced per byte.
  EXPECT_EQ(repairUtf8(Bytes{0xE2, 0x82, 0x41}),
            "\xEF\xBF\xBD"
            "A");
  EXPECT_EQ(repairUtf8(Bytes{0xED, 0xA0, 0x80}), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(repairUtf8(Bytes{0xF0, 0x9F, 0x98, 0x80}), "\xF0\x9F\x98\x80");
}

TEST_F(SealedFieldsTest, ShortBoxFailsOnSizeWithoutAskingForTheKey) {
  requests = 0;
  try {
    SealedBox::open(Bytes(27, 0));
    FAIL() << "a 27-byte box opened";
  } catch (const PlatformCryptoError& e) {
    EXPECT_EQ(e.kind(), PlatformCryptoError::Kind::invalidParameter);
  }
  EXPECT_THROW(unsealGroupRoster(Bytes{}), PlatformCryptoError);
  EXPECT_EQ(requests, 0);
}

TEST_F(SealedFieldsTest, UnsealOperationsThrowTheFirstFailureUnchanged) {
  const Bytes roster = sealGroupRoster(GroupRoster{});
  Bytes changed = roster;
  changed[14] ^= 0x01;
  try {
    unsealGroupRoster(changed);
    FAIL();
  } catch (const PlatformCryptoError& e) {
    EXPECT_EQ(e.kind(), PlatformCryptoError::Kind::authenticationFailure);
  }
  EXPECT_THROW(unsealFileAttachment(SealedBox::sealText("{\"name\":1}")), DecodingError);
  EXPECT_THROW(unsealGroupJoin(SealedBox::sealText("not json")), DecodingError);
  locked = true;
  try {
    unsealGroupRoster(roster);
    FAIL();
  } catch (const VaultError& e) {
    EXPECT_EQ(e.errorCase(), VaultError::Case::locked);
  }
}

TEST_F(SealedFieldsTest, CoreValuesRoundTripThroughTheirSealedFields) {
  const AddressBook book = AddressBook::forNewSession(Bytes(32, 1), Bytes(32, 2));
  EXPECT_EQ(unsealAddressBook(sealAddressBook(book)).toJson(), book.toJson());
  const InvitationSecrets secrets(Bytes(64, 3), Bytes(32, 4), Bytes(32, 5));
  EXPECT_EQ(unsealInvitationSecrets(sealInvitationSecrets(secrets)).toJson(), secrets.toJson());
}

// Every text accessor over every way a field can fail to open: one fallback for all causes, and
// ill-formed UTF-8 is repaired rather than refused.
TEST_F(SealedFieldsTest, TextAccessorsFallBackForEveryFailure) {
  const platform::SymmetricKey otherKey = platform::SymmetricKey::random(32);
  struct Case {
    const char* what;
    std::function<Bytes()> box;
    bool lock;
    const char* expected;  // nullptr: the fallback
  };
  const std::vector<Case> cases = {
      {"empty", [] { return Bytes{}; }, false, nullptr},
      {"27 bytes", [] { return Bytes(27, 7); }, false, nullptr},
      {"locked", [] { return SealedBox::sealText("Ann"); }, true, nullptr},
      {"other key", [&] { return sealedUnder(otherKey, "Ann"); }, false, nullptr},
      {"changed byte",
       [] {
         Bytes b = SealedBox::sealText("Ann");
         b.back() ^= 0x80;
         return b;
       },
       false, nullptr},
      {"bad UTF-8",
       [this] {
         return sealBytes({0x41, 0xC3});
       },
       false, "A\xEF\xBF\xBD"},
      {"good", [] { return SealedBox::sealText("Ann"); }, false, "Ann"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    locked = false;
    const Bytes box = c.box();
    auto contact = Contact::fromRecord(QUuid::createUuid(), box, dateNow(), dateNow(), "connected");
    auto group =
        ChatGroup::fromRecord(QUuid::createUuid(), box, dateNow(), dateNow(), "active", true);
    auto message = ChatMessage::fromRecord(QUuid::createUuid(), box, false, dateNow(), "received");
    message->setSealedSenderName(box);
    contact->setSealedSafetyCode(box);
    locked = c.lock;
    EXPECT_EQ(contact->name(), c.expected ? c.expected : "Locked");
    EXPECT_EQ(group->name(), c.expected ? c.expected : "Group");
    EXPECT_EQ(message->body(), c.expected ? c.expected : ChatMessage::unreadableText);
    EXPECT_EQ(message->senderName(),
              c.expected ? std::optional<std::string>(c.expected) : std::nullopt);
    EXPECT_EQ(contact->safetyCode(), message->senderName());
  }
  auto bare = Contact::fromRecord(QUuid::createUuid(), {}, dateNow(), dateNow(), "connected");
  EXPECT_FALSE(bare->safetyCode());
  EXPECT_FALSE(bare->invitationLink());
  EXPECT_EQ(std::string(ChatMessage::unreadableText).size(), 17u);
}

TEST_F(SealedFieldsTest, NameWritesSealAfreshAndLeaveTheFieldAloneWhenLocked) {
  auto contact = Contact::create("Ann", Contact::State::connected, {});
  const Bytes first = contact->sealedName();
  contact->setName("Ann");
  EXPECT_NE(contact->sealedName(), first);
  EXPECT_EQ(contact->sealedName().size(), first.size());
  const Bytes before = contact->sealedName();
  locked = true;
  contact->setName("Bob");
  EXPECT_EQ(contact->sealedName(), before);
  EXPECT_EQ(contact->name(), "Locked");
  locked = false;
  EXPECT_EQ(contact->name(), "Ann");
}

TEST_F(SealedFieldsTest, FileAccessorIsAbsentForJsonThatIsNoAttachment) {
  auto message = ChatMessage::fromRecord(QUuid::createUuid(), {}, true, dateNow(), "sent");
  EXPECT_FALSE(message->file());
  message->setSealedFile(SealedBox::sealText("{\"something\":\"else\"}"));
  EXPECT_FALSE(message->file());
  EXPECT_THROW(unsealFileAttachment(*message->sealedFile()), DecodingError);
  FileAttachment file;
  file.name = "a.txt";
  file.size = 3;
  file.key = Bytes(32, 9);
  message->setSealedFile(sealFileAttachment(file));
  EXPECT_EQ(message->file(), file);
  locked = true;
  EXPECT_FALSE(message->file());
}

TEST_F(SealedFieldsTest, SessionFailingToSealKeepsThePreviousBox) {
  const QUuid me = QUuid::createUuid();
  const nlohmann::json session = {
      {"me", wire::uuidText(me)},
      {"current", {{"members", {{{"id", wire::uuidText(me).c_str()}}}}}}};
  auto group = ChatGroup::create(QUuid::createUuid(), "G", ChatGroup::State::active, true);
  EXPECT_TRUE(group->setSession(session));
  EXPECT_EQ(group->session(), session);
  EXPECT_TRUE(group->canSend());
  const Bytes kept = *group->sealedSession();

  locked = true;
  EXPECT_FALSE(group->setSession(nlohmann::json{{"me", "changed"}}));
  EXPECT_EQ(group->sealedSession(), kept);
  EXPECT_FALSE(group->canSend());  // the key is withheld
  locked = false;
  EXPECT_TRUE(group->canSend());

  group->setSealedSession(SealedBox::sealText("[1,2]"));
  EXPECT_FALSE(group->session());
  EXPECT_TRUE(group->setSession(std::nullopt));
  EXPECT_FALSE(group->sealedSession());
  EXPECT_FALSE(group->session());
}

TEST_F(SealedFieldsTest, GroupCanSendOnlyWhenTheCurrentEpochHoldsMe) {
  const QUuid me = QUuid::createUuid();
  auto sessionWith = [&](const QUuid& member) {
    return nlohmann::json{{"me", wire::uuidText(me)},
                          {"current", {{"members", {{{"id", wire::uuidText(member)}}}}}}};
  };
  auto group = ChatGroup::create(QUuid::createUuid(), "G", ChatGroup::State::active, true);
  group->setSession(sessionWith(QUuid::createUuid()));
  EXPECT_FALSE(group->canSend());
  group->setSession(sessionWith(me));
  EXPECT_TRUE(group->canSend());
  group->setStateRaw("joining");
  EXPECT_FALSE(group->canSend());
}

}  // namespace
}  // namespace ruvo
