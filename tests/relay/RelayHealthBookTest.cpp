// The health book: recording rounds, removals, candidates, replacement order, the next check and
// the stored JSON.
#include <gtest/gtest.h>

#include <algorithm>

#include "RelayTestSupport.hpp"
#include "platform/ReferenceDate.hpp"
#include "relay/RelayHealthBook.hpp"

namespace ruvo {
namespace {

using Outcomes = RelayHealthBook::Outcomes;
constexpr double kDay = 86'400;

Date at(double seconds) { return dateFromSecondsSince1970(1'800'000'000 + seconds); }

ProbeOutcome ok() { return ProbeOutcome::success(); }
ProbeOutcome fail(RelayCheckError error) { return ProbeOutcome::failed(std::move(error)); }

// A small catalog whose operators are known through listedInfo.
ServerCatalog smallCatalog() {
  ServerCatalog catalog;
  catalog.defaults = {"wss://d1", "wss://d2"};
  catalog.backups = {"wss://b1", "wss://b2", "wss://b3", "wss://b4", "wss://b5"};
  catalog.retired = {"wss://old"};
  catalog.lastResort = {"wss://b4", "wss://b5"};
  catalog.listed = {"wss://l1", "wss://l2"};
  catalog.usableListed = {"wss://l1", "wss://l2"};
  const auto facts = [](std::string id) { return ServerInfo{id, id, "h", "c", {}, {}, {}}; };
  catalog.listedInfo = {{"wss://b1", facts("alpha")}, {"wss://b2", facts("beta")},
                        {"wss://b3", facts("gamma")}, {"wss://b4", facts("delta")},
                        {"wss://b5", facts("alpha")}, {"wss://l1", facts("lima")},
                        {"wss://l2", facts("mike")}};
  return catalog;
}

TEST(RelayCheckErrorTest, DescriptionsAreTheStoredTexts) {
  EXPECT_EQ(RelayCheckError::rejected("blocked: spam").description(),
            "Refused our messages (blocked: spam)");
  EXPECT_EQ(RelayCheckError::unreachable().description(), "Couldn't connect");
  EXPECT_EQ(RelayCheckError::notReturned().description(),
            "Accepted a message but didn't return it");
  EXPECT_EQ(RelayCheckError::notStored().description(),
            "Passes messages on but doesn't keep them for people who are offline");
  EXPECT_NE(RelayCheckError::rejected("a"), RelayCheckError::rejected("b"));
}

TEST(RelayHealthBookTest, AHealthCheckWithoutAnySuccessChangesNothing) {
  RelayHealthBook book;
  book.recordRound({{"wss://a", ok()}, {"wss://b", fail(RelayCheckError::notStored())}}, at(0));
  const RelayHealthBook before = book;
  book.recordRound({{"wss://a", fail(RelayCheckError::unreachable())},
                    {"wss://new", fail(RelayCheckError::unreachable())}},
                   at(10));
  EXPECT_EQ(book, before);
}

TEST(RelayHealthBookTest, OfflineIsJudgedByTheWholeCheck) {
  // Every file server failed while the relays answered: the machine was online, so the dead
  // file servers are recorded.
  RelayHealthBook relays, files;
  RelayHealthBook::recordHealthCheck(relays, {{"wss://a", ok()}}, files,
                                     {{"https://f", fail(RelayCheckError::unreachable())}}, at(0));
  ASSERT_TRUE(files.records.contains("https://f"));
  EXPECT_EQ(files.records.at("https://f").consecutiveFailures, 1);
  EXPECT_TRUE(relays.records.at("wss://a").lastSuccess.has_value());

  // Nothing of either kind answered: neither book changes.
  const RelayHealthBook relaysBefore = relays, filesBefore = files;
  RelayHealthBook::recordHealthCheck(relays, {{"wss://a", fail(RelayCheckError::unreachable())}},
                                     files, {{"https://f", fail(RelayCheckError::unreachable())}},
                                     at(5));
  EXPECT_EQ(relays, relaysBefore);
  EXPECT_EQ(files, filesBefore);
}

TEST(RelayHealthBookTest, FailuresCountAndASuccessStartsAgain) {
  RelayHealthBook book;
  book.recordRound({{"wss://a", ok()}, {"wss://b", fail(RelayCheckError::unreachable())}}, at(0));
  book.recordRound({{"wss://a", ok()}, {"wss://b", fail(RelayCheckError::unreachable())}}, at(60));
  const auto& failing = book.records.at("wss://b");
  EXPECT_EQ(failing.consecutiveFailures, 2);
  EXPECT_EQ(failing.consecutiveRefusals, 0);
  EXPECT_EQ(failing.failingSince, at(0));
  EXPECT_EQ(failing.lastChecked, at(60));
  EXPECT_EQ(failing.lastError, "Couldn't connect");
  EXPECT_FALSE(failing.lastSuccess.has_value());
  EXPECT_EQ(book.records.at("wss://a").lastSuccess, at(60));

  book.recordRound({{"wss://b", ok()}}, at(120));
  EXPECT_EQ(book.records.at("wss://b"),
            (RelayHealthBook::Record{at(120), at(120), std::nullopt, 0, 0, std::nullopt}));
}

TEST(RelayHealthBookTest, RefusalsCountByKind) {
  struct Case {
    RelayCheckError error;
    std::int64_t refusalsAfterOne;  // starting from one refusal already counted
  };
  const Case cases[] = {
      {RelayCheckError::unreachable(), 0},
      {RelayCheckError::notReturned(), 0},
      {RelayCheckError::rejected("rate-limited: slow down"), 0},
      {RelayCheckError::rejected("Rate-limited: slow down"), 2},
      {RelayCheckError::rejected("blocked"), 2},
      {RelayCheckError::notStored(), 2},
  };
  for (const auto& c : cases) {
    RelayHealthBook book;
    book.recordRound({{"wss://ok", ok()}, {"wss://x", fail(RelayCheckError::notStored())}}, at(0));
    book.recordRound({{"wss://ok", ok()}, {"wss://x", fail(c.error)}}, at(1));
    const auto& record = book.records.at("wss://x");
    EXPECT_EQ(record.consecutiveRefusals, c.refusalsAfterOne) << c.error.description();
    EXPECT_EQ(record.consecutiveFailures, 2);
    EXPECT_EQ(record.lastError, c.error.description());
  }
}

TEST(RelayHealthBookTest, RemovalCandidates) {
  const ServerCatalog catalog = smallCatalog();
  RelayHealthBook book;
  const auto round = [&](const std::string& url, RelayCheckError error, double when) {
    book.recordRound({{"wss://ok", ok()}, {url, fail(std::move(error))}}, at(when));
  };
  for (int i = 0; i < 3; ++i) round("wss://d1", RelayCheckError::notStored(), i);
  for (int i = 0; i < 3; ++i) round("wss://d2", RelayCheckError::unreachable(), i);
  for (int i = 0; i < 3; ++i) round("wss://mine", RelayCheckError::notStored(), i);
  const std::vector<std::string> inUse = {"wss://d1",   "wss://d2", "wss://old",
                                          "wss://mine", "wss://l1", "wss://b1"};

  // Three refusals are enough at once; unreachable needs a day; the user's own server never.
  EXPECT_EQ(book.removalCandidates(inUse, catalog, at(2)),
            (std::vector<std::string>{"wss://d1", "wss://old"}));
  EXPECT_EQ(book.removalCandidates(inUse, catalog, at(kDay - 1)),
            (std::vector<std::string>{"wss://d1", "wss://old"}));
  EXPECT_EQ(book.removalCandidates(inUse, catalog, at(kDay)),
            (std::vector<std::string>{"wss://d1", "wss://d2", "wss://old"}));

  ServerCatalog closed = catalog;
  closed.listedAllowed = false;
  EXPECT_EQ(book.removalCandidates({"wss://l1", "wss://b1"}, closed, at(0)),
            (std::vector<std::string>{"wss://l1"}));
}

TEST(RelayHealthBookTest, RemovalsAreForgottenAfterThirtyDays) {
  RelayHealthBook book;
  book.recordRound({{"wss://a", ok()}}, at(0));
  book.recordRemoval("wss://old", "No working backup was available", at(0));
  book.recordRemoval("wss://a", "Replaced by wss://b", at(RelayHealthBook::kRemovalMemorySeconds));
  ASSERT_EQ(book.removals.size(), 2u);  // exactly 30 days old stays
  EXPECT_FALSE(book.records.contains("wss://a"));
  book.recordRemoval("wss://c", "r", at(RelayHealthBook::kRemovalMemorySeconds + 1));
  ASSERT_EQ(book.removals.size(), 2u);
  EXPECT_EQ(book.removals.front().url, "wss://a");
}

TEST(RelayHealthBookTest, ReplacementsOrderAndExclusions) {
  ServerCatalog catalog = smallCatalog();
  RelayHealthBook book;
  test::SeededRandom random;
  std::set<std::vector<std::string>> orders;
  for (int draw = 0; draw < 40; ++draw) {
    auto result = book.replacements({"wss://d1"}, catalog, {"alpha"}, {}, at(0), random);
    ASSERT_EQ(result.size(), 7u);
    // Unused operators first (b2, b3 in any order), then last resort (b4), then alpha's (b1,
    // b5), then the listed ones.
    EXPECT_EQ((std::set<std::string>{result[0], result[1]}),
              (std::set<std::string>{"wss://b2", "wss://b3"}));
    EXPECT_EQ(result[2], "wss://b4");
    EXPECT_EQ((std::set<std::string>{result[3], result[4]}),
              (std::set<std::string>{"wss://b1", "wss://b5"}));
    EXPECT_EQ((std::set<std::string>{result[5], result[6]}),
              (std::set<std::string>{"wss://l1", "wss://l2"}));
    orders.insert(result);
  }
  EXPECT_GT(orders.size(), 1u) << "each group is shuffled";

  // A listed server in use that stays: no listed server is offered; one being removed: they are.
  EXPECT_EQ(book.replacements({"wss://l1"}, catalog, {}, {}, at(0), random).size(), 5u);
  EXPECT_EQ(book.replacements({"wss://l1"}, catalog, {}, {"wss://l1"}, at(0), random).size(), 6u);
  // A listed server whose operator is in use is left out.
  EXPECT_EQ(book.replacements({}, catalog, {"lima"}, {}, at(0), random).size(), 6u);

  // A removal exactly 30 days old no longer counts as recent.
  book.recordRemoval("wss://b2", "r", at(0));
  const auto recent = book.replacements({}, catalog, {}, {}, at(10), random);
  EXPECT_EQ(std::count(recent.begin(), recent.end(), "wss://b2"), 0);
  const auto old =
      book.replacements({}, catalog, {}, {}, at(RelayHealthBook::kRemovalMemorySeconds), random);
  EXPECT_EQ(std::count(old.begin(), old.end(), "wss://b2"), 1);

  // Nothing left and listed servers not allowed: nothing to offer.
  catalog.listedAllowed = false;
  EXPECT_TRUE(book.replacements(catalog.backups, catalog, {}, {}, at(0), random).empty());
}

TEST(RelayHealthBookTest, NextCheckDelayShortensOnlyForCatalogRefusals) {
  const ServerCatalog catalog = smallCatalog();
  RelayHealthBook book;
  EXPECT_EQ(book.nextCheckDelay({}, catalog), 3600);
  const auto refusals = [&](const std::string& url, int count) {
    for (int i = 0; i < count; ++i) {
      book.recordRound({{"wss://ok", ok()}, {url, fail(RelayCheckError::rejected("no"))}}, at(i));
    }
  };
  refusals("wss://d1", 2);
  refusals("wss://mine", 2);
  refusals("wss://d2", 3);
  EXPECT_EQ(book.nextCheckDelay({"wss://d1"}, catalog), 600);
  EXPECT_EQ(book.nextCheckDelay({"wss://mine"}, catalog), 3600);
  EXPECT_EQ(book.nextCheckDelay({"wss://d2"}, catalog), 3600);
  book.recordRound({{"wss://ok", ok()}, {"wss://b1", fail(RelayCheckError::unreachable())}}, at(9));
  EXPECT_EQ(book.nextCheckDelay({"wss://b1", "wss://d2"}, catalog), 3600);
}

TEST(RelayHealthBookTest, JsonRoundTripAndReading) {
  RelayHealthBook book;
  book.recordRound({{"wss://a", ok()}, {"wss://b", fail(RelayCheckError::notStored())}}, at(0.5));
  book.recordRemoval("wss://c", "Replaced by wss://a", at(1.25));
  const nlohmann::json json = book.toJson();
  // Dates count from 2001, with fractions; counters are always written, absent values never.
  EXPECT_DOUBLE_EQ(json["records"]["wss://a"]["lastChecked"].get<double>(),
                   1'800'000'000.5 - platform::referenceDateSecondsSince1970);
  EXPECT_FALSE(json["records"]["wss://a"].contains("failingSince"));
  EXPECT_EQ(json["records"]["wss://a"]["consecutiveFailures"], 0);
  EXPECT_EQ(RelayHealthBook::decode(book.encode()), book);

  EXPECT_EQ(RelayHealthBook::decode("{}"), RelayHealthBook{});
  const auto empty = RelayHealthBook::decode(R"({"records":{"wss://x":{}},"other":1})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->records.at("wss://x"), RelayHealthBook::Record{});

  const char* unreadable[] = {
      R"({"removals":[{"url":"wss://x","date":1}]})",
      R"({"records":{"wss://x":{"lastChecked":"yesterday"}}})",
      R"({"records":{"wss://x":{"consecutiveFailures":"1"}}})",
      R"({"records":[]})",
      R"([])",
      "not json",
  };
  for (const char* text : unreadable) EXPECT_FALSE(RelayHealthBook::decode(text)) << text;
}

}  // namespace
}  // namespace ruvo
