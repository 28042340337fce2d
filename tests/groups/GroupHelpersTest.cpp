// The shared pieces of the group operations: error texts, name cleaning, the post-quantum key
// check, and the lookups and notices on the model.
#include <gtest/gtest.h>

#include "groups/GroupError.hpp"
#include "groups/GroupKeys.hpp"
#include "groups/GroupLookups.hpp"
#include "groups/GroupText.hpp"
#include "model/ChatMessage.hpp"
#include "model/ModelContainer.hpp"
#include "model/SealedValues.hpp"
#include "model/TestStorageKey.hpp"
#include "platform/crypto/PlatformCrypto.hpp"

namespace ruvo {
namespace {

TEST(GroupErrorText, EveryCaseHasItsText) {
  using C = GroupError::Case;
  const std::vector<std::pair<C, std::string>> texts = {
      {C::tooMany, "A group can have up to 10 people, including you."},
      {C::needsNewerRuvo, "They need to update Ruvo before they can join groups."},
      {C::notConnected, "You can only add people you have a working chat with."},
      {C::noPublicRelays,
       "Groups need at least one public relay. Add one in Settings \u25B8 Relays."},
      {C::notAllowed, "Only the person who made the group can do that."},
      {C::emptyName, "Give the group a name."},
  };
  for (const auto& [c, text] : texts) {
    EXPECT_EQ(GroupError(c).description(), text);
    EXPECT_STREQ(GroupError(c).what(), text.c_str());
  }
}

TEST(CleanName, StripsTrimsAndCutsByCharacters) {
  const std::string zwsp = "\xE2\x80\x8B", rlo = "\xE2\x80\xAE", zwj = "\xE2\x80\x8D";
  const std::string family = "\xF0\x9F\x91\xA9" + zwj + "\xF0\x9F\x91\xA7";  // woman ZWJ girl
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string(70, 'a'), std::string(64, 'a')},
      {"  \n\t" + zwsp + " \r\n", ""},
      {"", ""},
      {rlo + "evil" + zwsp + "name", "evilname"},
      {" " + family + " ", family},
      {"a\tb", "a\tb"},  // inside stays
      // Trimming comes first, then the cut, which can end in a blank.
      {"  " + std::string(63, 'x') + " y", std::string(63, 'x') + " "},
      // 64 clusters of two scalars each stay whole.
      {[] {
         std::string s;
         for (int i = 0; i < 70; ++i) s += "e\xCC\x81";
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 64; ++i) s += "e\xCC\x81";
         return s;
       }()},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(cleanName(input), expected) << input;
}

TEST(PostQuantumKeys, AcceptOnlyRawPublicKeys) {
  const Bytes seed(32, 7);
  const std::optional<Bytes> publicKey = postQuantumPublicKey(seed);
  ASSERT_TRUE(publicKey);
  EXPECT_EQ(*publicKey, platform::MLDSA65PrivateKey(seed).publicKey());
  EXPECT_FALSE(postQuantumPublicKey(Bytes(31, 7)));
  EXPECT_EQ(acceptablePostQuantumKey(*publicKey), publicKey);
  EXPECT_FALSE(acceptablePostQuantumKey(Bytes(1951, 1)));
  EXPECT_FALSE(acceptablePostQuantumKey(Bytes(1953, 1)));
  EXPECT_FALSE(acceptablePostQuantumKey(Bytes()));
}

class GroupLookupsTest : public test::TestStorageKey {
 protected:
  ModelContainer container;
  ModelContext& context = container.mainContext();
};

TEST_F(GroupLookupsTest, GroupWithIDFindsOnlyThatGroup) {
  const QUuid id = QUuid::createUuid();
  context.insert(ChatGroup::create(QUuid::createUuid(), "other", ChatGroup::State::active, false));
  context.insert(ChatGroup::create(id, "wanted", ChatGroup::State::active, true));
  ASSERT_TRUE(groupWithID(context, id));
  EXPECT_EQ(groupWithID(context, id)->name(), "wanted");
  EXPECT_EQ(groupWithID(context, QUuid::createUuid()), nullptr);
}

TEST_F(GroupLookupsTest, NoticesAreSenderlessReceivedAndSilentWhenLocked) {
  auto group =
      context.insert(ChatGroup::create(QUuid::createUuid(), "g", ChatGroup::State::active, true));
  group->setUnreadCount(2);
  const Date activity = group->lastActivity();
  postGroupNotice(context, "Ana joined the group.", group, dateNow());
  ASSERT_EQ(group->messages().size(), 1u);
  const auto& notice = group->messages().front();
  EXPECT_EQ(notice->body(), "Ana joined the group.");
  EXPECT_FALSE(notice->outgoing());
  EXPECT_EQ(notice->status(), ChatMessage::Status::received);
  EXPECT_FALSE(notice->senderID());
  EXPECT_FALSE(notice->expiresAt());
  EXPECT_EQ(context.fetchCount(FetchDescriptor<ChatMessage>{}), 1u);
  EXPECT_EQ(group->unreadCount(), 2);
  EXPECT_EQ(group->lastActivity(), activity);

  locked = true;
  EXPECT_NO_THROW(postGroupNotice(context, "Bo left the group.", group, dateNow()));
  EXPECT_EQ(group->messages().size(), 1u);
  EXPECT_EQ(context.fetchCount(FetchDescriptor<ChatMessage>{}), 1u);
}

TEST_F(GroupLookupsTest, RosterOpensOrFallsBackToEmpty) {
  auto group = ChatGroup::create(QUuid::createUuid(), "g", ChatGroup::State::active, true);
  EXPECT_EQ(openGroupRoster(*group), GroupRoster{});
  GroupRoster roster;
  roster.contacts[QUuid::createUuid()] = QUuid::createUuid();
  roster.departed = std::vector<QUuid>{QUuid::createUuid()};
  group->setSealedRoster(sealGroupRoster(roster));
  EXPECT_EQ(openGroupRoster(*group), roster);
  group->setSealedRoster(Bytes(40, 1));
  EXPECT_EQ(openGroupRoster(*group), GroupRoster{});
}

}  // namespace
}  // namespace ruvo
