// Listening plans and catch-up scans with seeded randomness: how keys are grouped with decoys,
// spread over relays, held back and regrouped.
#include <gtest/gtest.h>

#include <regex>

#include "relay/CatchUpScan.hpp"
#include "relay/ListeningPlan.hpp"
#include "relay/RelayTestSupport.hpp"

namespace ruvo {
namespace {

using test::keyNumber;

const std::vector<std::string> kRelays = {"wss://a", "wss://b", "wss://c", "wss://d"};
const Date kNow = dateFromSecondsSince1970(1'800'000'000);
const Date kSince = dateFromSecondsSince1970(1'799'000'000);

std::vector<SchnorrKey> keyRange(std::uint8_t first, std::uint8_t count) {
  std::vector<SchnorrKey> keys;
  for (std::uint8_t i = 0; i < count; ++i) keys.push_back(keyNumber(first + i));
  return keys;
}

Date after(double seconds) { return kNow + secondsOf(seconds); }

bool isId(const std::string& id, const char* prefix) {
  return std::regex_match(id, std::regex(std::string(prefix) + "[0-9a-f]{16}"));
}

std::vector<std::string> idsOf(const std::vector<Listener>& listeners) {
  std::vector<std::string> ids;
  for (const auto& l : listeners) ids.push_back(l.id);
  return ids;
}

class ListeningPlanTest : public ::testing::Test {
 protected:
  std::vector<Listener> update(const std::vector<SchnorrKey>& keys, Date now,
                               const std::set<std::string>& allRelayKeys = {},
                               const std::vector<std::string>& relays = kRelays) {
    return plan.update(keys, allRelayKeys, relays, kSince, now, random);
  }
  ListeningPlan plan;
  test::SeededRandom random;
};

TEST(ListeningPlanRequest, FillsUpToFourKeysWithDecoysAndMovesSinceBack) {
  test::SeededRandom random;
  for (std::uint8_t real = 1; real <= 5; ++real) {
    const auto request =
        ListeningPlan::makeRequest(keyRange(1, real), kRelays, false, kSince, kNow, false, random);
    EXPECT_EQ(request.keys.size(), std::max<std::size_t>(4, real)) << int(real);
    EXPECT_EQ(request.real.size(), real);
    for (const auto& key : keyRange(1, real)) EXPECT_TRUE(request.real.contains(publicKeyHex(key)));
    EXPECT_TRUE(isId(request.id, "listen-"));
    EXPECT_LE(request.since, kSince);
    EXPECT_GE(request.since, kSince - secondsOf(3600));
  }
  // The bounds of the since window are reachable.
  random.fraction = 1.0;
  EXPECT_EQ(
      ListeningPlan::makeRequest(keyRange(1, 1), kRelays, false, kSince, kNow, false, random).since,
      kSince - secondsOf(3600));
}

TEST_F(ListeningPlanTest, FirstUpdateSplitsKeysIntoRunsOnSuccessiveRelayPairs) {
  const auto listeners = update(keyRange(1, 5), kNow);
  ASSERT_EQ(plan.requests.size(), 2U);
  EXPECT_EQ(plan.requests[0].real.size(), 3U);
  EXPECT_EQ(plan.requests[1].real.size(), 2U);
  const auto& order = plan.relayOrder;
  EXPECT_EQ(std::set<std::string>(order.begin(), order.end()),
            std::set<std::string>(kRelays.begin(), kRelays.end()));
  EXPECT_EQ(plan.requests[0].relays, (std::vector<std::string>{order[0], order[1]}));
  EXPECT_EQ(plan.requests[1].relays, (std::vector<std::string>{order[2], order[3]}));
  EXPECT_EQ(plan.nextSlot, 4U);
  ASSERT_TRUE(plan.regroupAt);
  EXPECT_GE(*plan.regroupAt, after(1800));
  EXPECT_LE(*plan.regroupAt, after(3600));
  ASSERT_EQ(listeners.size(), 2U);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(plan.requests[i].startsAt, kNow);
    EXPECT_EQ(listeners[i].keys.size(), 4U);
    EXPECT_EQ(listeners[i].isolation, listeners[i].id);
    EXPECT_FALSE(listeners[i].closesAfterStored);
  }
}

TEST_F(ListeningPlanTest, OneOrTwoNewKeysWaitThenArePlannedTogether) {
  const auto first = update(keyRange(1, 2), kNow);
  ASSERT_EQ(first.size(), 1U);

  auto keys = keyRange(1, 3);
  EXPECT_EQ(idsOf(update(keys, after(60))), idsOf(first)) << "the new key waits";
  ASSERT_TRUE(plan.waitingUntil);
  EXPECT_GE(*plan.waitingUntil, after(660));
  EXPECT_LE(*plan.waitingUntil, after(1860));
  const Date due = *plan.waitingUntil;

  EXPECT_EQ(idsOf(update(keys, due - secondsOf(1))), idsOf(first));
  update(keys, due);
  ASSERT_EQ(plan.requests.size(), 2U);
  EXPECT_FALSE(plan.waitingUntil);
  const Date startsAt = plan.requests[1].startsAt;
  EXPECT_GE(startsAt, due + secondsOf(5));
  EXPECT_LE(startsAt, due + secondsOf(45));
  EXPECT_EQ(update(keys, startsAt).size(), 2U);

  // Three new keys at once are planned in the same update.
  keys = keyRange(1, 6);
  update(keys, startsAt + secondsOf(1));
  EXPECT_EQ(plan.requests.size(), 3U);
}

TEST_F(ListeningPlanTest, AnAllRelayKeyMovesToAnUrgentRequestOnEveryRelay) {
  update(keyRange(1, 3), kNow);
  ASSERT_EQ(plan.requests.size(), 1U);
  const std::string urgent = publicKeyHex(keyNumber(2));
  const auto listeners = update(keyRange(1, 3), after(60), {urgent});
  ASSERT_EQ(plan.requests.size(), 2U) << "the old request is gone, its keys planned again";
  const auto& allRelays = plan.requests[0];
  EXPECT_TRUE(allRelays.allRelays);
  EXPECT_EQ(allRelays.real, (std::set<std::string>{urgent}));
  EXPECT_EQ(allRelays.relays, plan.relayOrder);
  EXPECT_FALSE(plan.requests[1].allRelays);
  EXPECT_EQ(plan.requests[1].real.size(), 2U) << "returning keys are not held back";
  EXPECT_GE(allRelays.startsAt, after(65));
  EXPECT_TRUE(listeners.empty()) << "both start 5 to 45 s later";
}

TEST_F(ListeningPlanTest, RegroupsOnlyWhenTheSetOfRelaysChangesOrWhenDue) {
  update(keyRange(1, 4), kNow);
  const auto ids = idsOf(update(keyRange(1, 4), kNow));
  const std::vector<std::string> reordered = {kRelays[3], kRelays[1], kRelays[0], kRelays[2]};
  EXPECT_EQ(idsOf(update(keyRange(1, 4), after(10), {}, reordered)), ids);

  auto more = kRelays;
  more.push_back("wss://e");
  update(keyRange(1, 4), after(20), {}, more);
  for (const auto& request : plan.requests) {
    EXPECT_EQ(std::count(ids.begin(), ids.end(), request.id), 0);
    EXPECT_GE(request.startsAt, after(20));
    EXPECT_LE(request.startsAt, after(110));
  }
  const auto regrouped = plan.requests.front().id;
  update(keyRange(1, 4), *plan.regroupAt, {}, more);
  EXPECT_NE(plan.requests.front().id, regrouped);
}

TEST_F(ListeningPlanTest, RequestsLiveUntilNoneOfTheirKeysIsWanted) {
  update(keyRange(1, 3), kNow);
  const std::string id = plan.requests[0].id;
  EXPECT_EQ(idsOf(update({keyNumber(2)}, after(10))), (std::vector<std::string>{id}));
  EXPECT_TRUE(update({}, after(20)).empty());
  EXPECT_TRUE(plan.requests.empty());
}

TEST_F(ListeningPlanTest, OneOrTwoRelaysAreAllUsedByEveryRequest) {
  const std::vector<std::string> two = {"wss://a", "wss://b"};
  update(keyRange(1, 7), kNow, {}, two);
  ASSERT_EQ(plan.requests.size(), 3U);
  for (const auto& request : plan.requests) {
    EXPECT_EQ(std::set<std::string>(request.relays.begin(), request.relays.end()),
              std::set<std::string>(two.begin(), two.end()));
  }
}

TEST(CatchUpScan, DirectScanIsOneImmediateRequestOnEveryRelay) {
  test::SeededRandom random;
  const std::vector<std::string> relays = {"wss://1", "wss://2", "wss://3", "wss://4", "wss://5"};
  const CatchUpScan scan({}, keyRange(1, 7), relays, "contact-1", kSince, kNow, random);
  const auto listeners = scan.dueListeners(kNow);
  ASSERT_EQ(listeners.size(), 1U);
  EXPECT_TRUE(isId(listeners[0].id, "scan-"));
  EXPECT_EQ(listeners[0].keys.size(), 7U);
  EXPECT_EQ(listeners[0].relays, relays);
  EXPECT_EQ(listeners[0].isolation, "contact-1");
  EXPECT_EQ(listeners[0].since, kSince);
  EXPECT_TRUE(listeners[0].closesAfterStored);
  EXPECT_EQ(scan.endsAt, after(300));
}

TEST(CatchUpScan, SpreadOutScanRunsOnSuccessivePairsWithinTheHour) {
  test::SeededRandom random;
  const std::vector<std::string> relays = {"wss://1", "wss://2", "wss://3", "wss://4", "wss://5"};
  const CatchUpScan scan({}, keyRange(1, 7), relays, std::nullopt, kSince, kNow, random);
  ASSERT_EQ(scan.requests.size(), 3U);
  const auto& r = scan.requests;
  EXPECT_EQ(r[0].real.size(), 3U);
  EXPECT_EQ(r[1].real.size(), 3U);
  EXPECT_EQ(r[2].real.size(), 1U);
  std::set<std::string> firstFour = {r[0].relays[0], r[0].relays[1], r[1].relays[0],
                                     r[1].relays[1]};
  EXPECT_EQ(firstFour.size(), 4U);
  EXPECT_FALSE(firstFour.contains(r[2].relays[0])) << "position 4, the fifth relay";
  EXPECT_EQ(r[2].relays[1], r[0].relays[0]) << "position 0 again";
  Date latest = kNow;
  for (const auto& request : r) {
    EXPECT_EQ(request.keys.size(), 4U);
    EXPECT_TRUE(request.closesAfterStored);
    EXPECT_GE(request.startsAt, kNow);
    EXPECT_LE(request.startsAt, after(3600));
    latest = std::max(latest, request.startsAt);
  }
  EXPECT_EQ(scan.endsAt, latest + secondsOf(300));
  EXPECT_TRUE(scan.dueListeners(kNow - secondsOf(1)).empty());
  const auto all = scan.dueListeners(latest);
  ASSERT_EQ(all.size(), 3U);
  for (const auto& l : all) EXPECT_EQ(l.isolation, l.id);
}

TEST(CatchUpScan, SpreadOutScanWithoutKeysEndsAfterFiveMinutes) {
  test::SeededRandom random;
  const CatchUpScan scan({}, {}, {"wss://1"}, std::nullopt, kSince, kNow, random);
  EXPECT_TRUE(scan.requests.empty());
  EXPECT_EQ(scan.endsAt, after(300));
  EXPECT_TRUE(scan.dueListeners(after(10'000)).empty());
}

}  // namespace
}  // namespace ruvo
