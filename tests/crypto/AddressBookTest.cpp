#include <gtest/gtest.h>

#include "crypto/AddressBook.hpp"
#include "crypto/Hex.hpp"
#include "crypto/JsonCoding.hpp"

namespace ruvo {
namespace {

using Key = std::optional<Bytes>;
const Key none;
const Key k1 = Bytes(32, 0x01);
const Key k2 = Bytes(32, 0x02);
const Key current = Bytes(32, 0xCC);

AddressBook newBook() { return AddressBook::forNewSession(Bytes(32, 0xAA), Bytes(32, 0xBB)); }

std::vector<std::uint32_t> indices(const std::vector<AddressBook::Spot>& spots) {
  std::vector<std::uint32_t> out;
  for (const auto& spot : spots) {
    if (out.empty() || out.back() != spot.index) out.push_back(spot.index);
  }
  return out;
}

std::vector<std::uint32_t> range(std::uint32_t from, std::uint32_t to) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = from; i <= to; ++i) out.push_back(i);
  return out;
}

TEST(AddressBookTest, NewSessionListensOnItsBaseMailboxesBeforeAnythingArrives) {
  AddressBook book = newBook();
  ASSERT_EQ(book.epochs, (std::vector<AddressBook::Epoch>{{none, 0, -1}}));
  EXPECT_EQ(book.highestReceived, -1);

  auto bare = book.listeningSpots(none);
  EXPECT_EQ(bare.size(), 6u);
  EXPECT_EQ(indices(bare), range(0, 5));
  for (const auto& spot : bare) EXPECT_EQ(spot.addressKey, none);

  auto withCurrent = book.listeningSpots(current);
  ASSERT_EQ(withCurrent.size(), 12u);
  EXPECT_EQ(withCurrent[0], (AddressBook::Spot{0, none}));
  EXPECT_EQ(withCurrent[1], (AddressBook::Spot{0, current}));
  auto ahead = book.lookaheadSpots(current);
  EXPECT_EQ(ahead.size(), 20u);
  EXPECT_EQ(indices(ahead), range(6, 15));
}

TEST(AddressBookTest, BookWithoutEpochsListensOnlyUnderTheCurrentKey) {
  AddressBook book = newBook();
  book.epochs.clear();
  EXPECT_TRUE(book.listeningSpots(none).empty());
  auto spots = book.listeningSpots(current);
  EXPECT_EQ(spots.size(), 6u);
  for (const auto& spot : spots) EXPECT_EQ(spot.addressKey, current);
  auto ahead = book.lookaheadSpots(current);
  EXPECT_EQ(indices(ahead), range(6, 15));
  EXPECT_EQ(ahead.size(), 10u);
}

TEST(AddressBookTest, FirstBaseMessageMovesTheWindow) {
  AddressBook book = newBook();
  book.recordReceived(0, none);
  EXPECT_EQ(book.highestReceived, 0);
  EXPECT_EQ(book.received, (std::set<std::uint32_t>{0}));
  EXPECT_EQ(book.epochs, (std::vector<AddressBook::Epoch>{{none, 0, 0}}));
  auto spots = book.listeningSpots(current);
  EXPECT_EQ(indices(spots), range(1, 6));
  ASSERT_EQ(spots.size(), 12u);
  EXPECT_EQ(spots[0], (AddressBook::Spot{1, none}));
  EXPECT_EQ(spots[1], (AddressBook::Spot{1, current}));
}

TEST(AddressBookTest, KeepsHearingLateBaseMessagesAfterTheFirstRotatedOne) {
  AddressBook book = newBook();
  book.recordReceived(3, current);  // the peer's first message under a rotated key
  EXPECT_EQ(book.candidateKeys(1, current), (std::vector<Key>{none, current}));
  EXPECT_EQ(book.candidateKeys(5, current), (std::vector<Key>{current}));
  auto spots = book.listeningSpots(current);
  EXPECT_NE(std::find(spots.begin(), spots.end(), AddressBook::Spot{0, none}), spots.end());
  book.recordReceived(13, current);  // far enough on: the base epoch is retired
  EXPECT_EQ(book.epochs.size(), 1u);
  EXPECT_EQ(book.epochs[0].key, current);
}

TEST(AddressBookTest, WindowSkipsReceivedIndices) {
  AddressBook book = newBook();
  book.highestReceived = 30;
  book.received = {25, 28, 30};
  std::vector<std::uint32_t> expected;
  for (std::uint32_t i = 20; i <= 36; ++i) {
    if (i != 25 && i != 28 && i != 30) expected.push_back(i);
  }
  EXPECT_EQ(indices(book.listeningSpots(none)), expected);
  EXPECT_EQ(indices(book.lookaheadSpots(none)), range(37, 46));
}

// Relays do not keep the sender's order: a message can come long after later ones. The window
// passing it by must not lose it.
TEST(AddressBookTest, IndicesTheWindowPassesUnreceivedAreStillAwaitedUntilTheyArrive) {
  AddressBook book = newBook();
  for (std::uint32_t i = 0; i <= 20; ++i) {
    if (i != 3 && i != 4) book.recordReceived(i, k1);
  }
  book.recordReceived(21, k2);  // the peer's chain moved on: 3 and 4 still came under k1
  for (std::uint32_t i = 22; i <= 40; ++i) book.recordReceived(i, k2);
  EXPECT_EQ(book.missed, (std::vector<AddressBook::Spot>{{3, k1}, {4, k1}}));
  EXPECT_EQ(book.epochs, (std::vector<AddressBook::Epoch>{{k2, 21, 40}}));
  const auto spots = book.listeningSpots(current);
  EXPECT_EQ(spots[0], (AddressBook::Spot{3, k1}));
  EXPECT_EQ(spots[1], (AddressBook::Spot{4, k1}));
  EXPECT_EQ(indices(std::vector<AddressBook::Spot>(spots.begin() + 2, spots.end())), range(41, 46));

  // A late arrival leaves the missed spots and moves nothing else; the book stores them.
  const AddressBook before = book;
  book.recordReceived(3, k1);
  EXPECT_EQ(book.missed, (std::vector<AddressBook::Spot>{{4, k1}}));
  EXPECT_EQ(book.epochs, before.epochs);
  EXPECT_EQ(book.received, before.received);
  EXPECT_EQ(book.highestReceived, 40);
  EXPECT_EQ(AddressBook::fromJson(nlohmann::json::parse(book.toJson().dump())), book);

  // Only the newest are kept.
  for (std::uint32_t i = 41; i <= 400; i += 2) book.recordReceived(i, k2);
  EXPECT_EQ(book.missed.size(), AddressBook::missedLimit);
  EXPECT_EQ(book.missed.back().index, 400u - 2 - AddressBook::windowBelow);
}

TEST(AddressBookTest, OldEpochLeavesOnceTheWindowHasPassedIt) {
  AddressBook book = newBook();
  for (std::uint32_t i = 0; i <= 30; ++i) book.recordReceived(i, k1);
  book.recordReceived(40, k2);
  EXPECT_EQ(book.epochs.back(), (AddressBook::Epoch{k2, 40, 40}));
  EXPECT_EQ(*book.received.begin(), 30u);
  EXPECT_EQ(book.epochs.front().key, k1);
  book.recordReceived(49, k2);
  EXPECT_EQ(book.epochs.front().key, k1);
  book.recordReceived(50, k2);
  EXPECT_EQ(book.epochs, (std::vector<AddressBook::Epoch>{{k2, 40, 50}}));
}

TEST(AddressBookTest, CandidateKeysFollowTheEpochRanges) {
  AddressBook book = newBook();
  book.epochs = {{k1, 0, 10}, {k2, 15, 20}};
  const std::pair<std::uint32_t, std::vector<Key>> cases[] = {
      {5, {k1}},
      {12, {k1, k2}},
      {17, {k2}},
      {25, {k2, current}},
  };
  for (const auto& [index, keys] : cases) EXPECT_EQ(book.candidateKeys(index, current), keys);
  book.epochs = {{current, 0, 10}};
  EXPECT_EQ(book.candidateKeys(25, current), (std::vector<Key>{current}));  // no duplicate
}

TEST(AddressBookTest, SpotIdentifierNamesIndexAndKeyPrefix) {
  Bytes key = bytesFromHex("0a1b2c3d4e5f607182").value();
  EXPECT_EQ((AddressBook::Spot{12, key}).identifier(), "12:0a1b2c3d4e5f6071");
  EXPECT_EQ((AddressBook::Spot{3, none}).identifier(), "3:s");
  EXPECT_EQ((AddressBook::Spot{4294967295u, none}).identifier(), "4294967295:s");
}

TEST(AddressBookTest, JsonRoundTripsAndReadsBooksFromBeforeEpochs) {
  AddressBook book = newBook();
  book.nextSend = 9;
  book.recordReceived(4, none);
  book.recordReceived(7, k1);
  nlohmann::json json = nlohmann::json::parse(book.toJson().dump());
  EXPECT_EQ(json["v"], 1);
  EXPECT_FALSE(json["epochs"][0].contains("key"));
  EXPECT_EQ(AddressBook::fromJson(json), book);

  json["v"] = 7;
  json.erase("epochs");
  AddressBook old = AddressBook::fromJson(json);
  EXPECT_EQ(old.formatVersion, 1);
  EXPECT_EQ(old.epochs, (std::vector<AddressBook::Epoch>{{none, 0, 7}}));

  for (const char* key : {"sendKey", "receiveKey", "nextSend", "highestReceived", "received"}) {
    nlohmann::json bad = book.toJson();
    bad.erase(key);
    EXPECT_THROW(AddressBook::fromJson(bad), DecodingError) << key;
  }
  nlohmann::json badEpoch = book.toJson();
  badEpoch["epochs"][0].erase("lowest");
  EXPECT_THROW(AddressBook::fromJson(badEpoch), DecodingError);
}

}  // namespace
}  // namespace ruvo
