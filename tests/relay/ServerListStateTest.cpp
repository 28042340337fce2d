// The stored server list: accepting newer lists, first-seen dates, withdrawn servers, the stored
// JSON read back through verification, and the merge into catalogs.
#include <gtest/gtest.h>

#include "ServerListSigner.hpp"
#include "platform/ReferenceDate.hpp"
#include "relay/ServerListState.hpp"

namespace ruvo {
namespace {

using nlohmann::json;
using test::entry;
using test::listEvent;
using test::ListSigner;

constexpr double kListDay = 86'400;
Date listDate(double seconds) { return dateFromSecondsSince1970(1'800'000'000 + seconds); }

json relaysList(std::int64_t version, const std::vector<std::string>& relays,
                const std::vector<std::string>& files = {}) {
  json r = json::array(), f = json::array();
  for (const auto& url : relays) r.push_back(entry(url, url.substr(6, 2)));
  for (const auto& url : files) f.push_back(entry(url, "f" + url.substr(8, 2)));
  return {{"version", version}, {"relays", r}, {"fileServers", f}};
}

class ServerListStateTest : public ::testing::Test {
 protected:
  ListSigner signer;
  SignedServerList::Keys keys = test::keysFor(signer);
  NostrEvent event(std::int64_t version, const std::vector<std::string>& relays,
                   const std::vector<std::string>& files = {}, std::int64_t createdAt = 100) {
    return listEvent(signer, relaysList(version, relays, files), createdAt);
  }
};

TEST_F(ServerListStateTest, AcceptsOnlyNewerVersionsAndKeepsDates) {
  ServerListState state;
  const NostrEvent first = event(1, {"wss://aa.example.com", "wss://bb.example.com"});
  ASSERT_TRUE(state.accept(first, keys, listDate(0)));
  EXPECT_EQ(state.firstSeen().at("wss://aa.example.com"), listDate(0));
  EXPECT_EQ(state.list()->version, 1);

  const ServerListState before = state;
  EXPECT_FALSE(state.accept(first, keys, listDate(1)));
  EXPECT_FALSE(state.accept(event(1, {"wss://cc.example.com"}, {}, 999), keys, listDate(1)));
  EXPECT_FALSE(state.accept(event(0, {"wss://cc.example.com"}), keys, listDate(1)));
  const ListSigner stranger;
  EXPECT_FALSE(state.accept(listEvent(stranger, relaysList(5, {})), keys, listDate(1)));
  EXPECT_EQ(state, before);

  ASSERT_TRUE(state.accept(event(2, {"wss://bb.example.com", "wss://cc.example.com"}), keys,
                           listDate(kListDay)));
  EXPECT_EQ(state.firstSeen().at("wss://bb.example.com"), listDate(0));
  EXPECT_EQ(state.firstSeen().at("wss://cc.example.com"), listDate(kListDay));
  EXPECT_FALSE(state.firstSeen().contains("wss://aa.example.com"));
  EXPECT_EQ(state.withdrawn(), std::vector<std::string>{"wss://aa.example.com"});
}

TEST_F(ServerListStateTest, WithdrawnServersLeaveAndReturn) {
  ServerListState state;
  ASSERT_TRUE(state.accept(
      event(1, {"wss://zz.example.com", "wss://aa.example.com", "wss://mm.example.com"}), keys,
      listDate(0)));
  ASSERT_TRUE(state.accept(event(2, {"wss://mm.example.com"}), keys, listDate(1)));
  // Leaving together: ascending order, at the end.
  EXPECT_EQ(state.withdrawn(),
            (std::vector<std::string>{"wss://aa.example.com", "wss://zz.example.com"}));
  ASSERT_TRUE(state.accept(event(3, {"wss://zz.example.com"}), keys, listDate(2)));
  EXPECT_EQ(state.withdrawn(),
            (std::vector<std::string>{"wss://aa.example.com", "wss://mm.example.com"}));
  EXPECT_EQ(state.firstSeen().at("wss://zz.example.com"), listDate(2)) << "its 14 days start again";
  EXPECT_FALSE(state.serverInfo("wss://aa.example.com"));
  EXPECT_EQ(state.serverInfo("wss://zz.example.com")->operatorID, "zz");
}

TEST_F(ServerListStateTest, WithdrawnIsCappedAtTheLatestDepartures) {
  ServerListState state;
  // 130 departures over several lists of up to 32 entries.
  std::int64_t version = 1;
  for (int batch = 0; batch < 5; ++batch) {
    std::vector<std::string> urls;
    for (int i = 0; i < 26; ++i) {
      urls.push_back("wss://s" + std::to_string(batch * 100 + i) + ".example.com");
    }
    ASSERT_TRUE(state.accept(event(version++, urls), keys, listDate(batch)));
  }
  ASSERT_TRUE(state.accept(event(version++, {}), keys, listDate(9)));
  ASSERT_EQ(state.withdrawn().size(), 128u);
  // The first departures, in byte order s0, s1, s10, ...: the two oldest are dropped.
  EXPECT_EQ(state.withdrawn().front(), "wss://s10.example.com");

  // A stored state with more than 128 withdrawn URLs keeps its first 128.
  json stored = state.toJson();
  stored["withdrawn"].insert(stored["withdrawn"].begin(), "wss://extra1.example.com");
  stored["withdrawn"].insert(stored["withdrawn"].begin(), "wss://extra2.example.com");
  const ServerListState read = ServerListState::fromJson(stored, keys);
  ASSERT_EQ(read.withdrawn().size(), 128u);
  EXPECT_EQ(read.withdrawn().front(), "wss://extra2.example.com");
}

TEST_F(ServerListStateTest, StoredJsonIsVerifiedWhenRead) {
  ServerListState state;
  ASSERT_TRUE(state.accept(event(1, {"wss://aa.example.com"}), keys, listDate(0.25)));
  ASSERT_TRUE(state.accept(event(2, {"wss://bb.example.com"}), keys, listDate(1)));
  const json stored = state.toJson();
  EXPECT_DOUBLE_EQ(stored["firstSeen"]["wss://bb.example.com"].get<double>(),
                   1'800'000'001 - platform::referenceDateSecondsSince1970);
  EXPECT_EQ(ServerListState::fromJson(json::parse(state.encode()), keys), state);

  // Another key set, no keys, or a damaged event: the empty state, however good the rest is.
  const ListSigner stranger;
  EXPECT_EQ(ServerListState::fromJson(stored, test::keysFor(stranger)), ServerListState{});
  EXPECT_EQ(ServerListState::fromJson(stored, std::nullopt), ServerListState{});
  json damaged = stored;
  damaged["event"]["content"] = "{}";
  EXPECT_EQ(ServerListState::fromJson(damaged, keys), ServerListState{});
  json noEvent = stored;
  noEvent.erase("event");
  EXPECT_EQ(ServerListState::fromJson(noEvent, keys), ServerListState{});
  EXPECT_THROW(ServerListState::fromJson(json::array(), keys), DecodingError);
  EXPECT_EQ(ServerListState::decode("[]"), ServerListState{});

  // Unreadable dates or departures read as empty; the list itself survives.
  json badDates = stored;
  badDates["firstSeen"] = "yesterday";
  badDates["withdrawn"] = json::array({1});
  const ServerListState lenient = ServerListState::fromJson(badDates, keys);
  EXPECT_TRUE(lenient.list());
  EXPECT_TRUE(lenient.firstSeen().empty());
  EXPECT_TRUE(lenient.withdrawn().empty());
}

TEST_F(ServerListStateTest, AllURLsLeaveOutBuiltInServers) {
  ServerListState state;
  ASSERT_TRUE(state.accept(event(1, {"wss://aa.example.com"}, {"https://ff.example.com"}), keys,
                           listDate(0)));
  ASSERT_TRUE(state.accept(event(2, {"wss://bb.example.com"}), keys, listDate(1)));
  // A withdrawn URL that a later app version made a built-in backup.
  json stored = state.toJson();
  stored["withdrawn"].push_back(ServerCatalog::relays().backups[0]);
  const ServerListState read = ServerListState::fromJson(stored, keys);
  EXPECT_EQ(read.allURLs(), (std::set<std::string>{"wss://aa.example.com", "https://ff.example.com",
                                                   "wss://bb.example.com"}));
}

TEST_F(ServerListStateTest, MergingListsRetiresAndWaitsFourteenDays) {
  ServerListState state;
  ASSERT_TRUE(state.accept(
      event(1, {"wss://aa.example.com", "wss://gone.example.com"}, {"https://ff.example.com"}),
      keys, listDate(0)));
  ASSERT_TRUE(state.accept(
      event(2, {"wss://aa.example.com", "wss://bb.example.com"}, {"https://ff.example.com"}), keys,
      listDate(1)));
  const ServerCatalog& base = ServerCatalog::relays();
  const auto merged = [&](bool allowed, double now) {
    return base.merging(state, ServerCatalog::Kind::relays, allowed, listDate(now));
  };
  const double fourteenDays = 1'209'600;
  EXPECT_EQ(merged(true, fourteenDays).usableListed,
            std::vector<std::string>{"wss://aa.example.com"});
  EXPECT_EQ(merged(true, fourteenDays - 1).usableListed, std::vector<std::string>{});
  EXPECT_EQ(merged(true, fourteenDays + 1).usableListed,
            (std::vector<std::string>{"wss://aa.example.com", "wss://bb.example.com"}));

  const ServerCatalog closed = merged(false, 10 * fourteenDays);
  EXPECT_EQ(closed.listed,
            (std::vector<std::string>{"wss://aa.example.com", "wss://bb.example.com"}));
  EXPECT_TRUE(closed.usableListed.empty());
  EXPECT_FALSE(closed.listedAllowed);
  EXPECT_EQ(closed.listedInfo.at("wss://bb.example.com").operatorID, "bb");
  EXPECT_EQ(closed.defaults, base.defaults);
  EXPECT_EQ(closed.lastResort, base.lastResort);
  std::vector<std::string> retired = base.retired;
  retired.push_back("wss://gone.example.com");
  EXPECT_EQ(closed.retired, retired);

  // Withdrawn file servers retire in the relay catalog too.
  ASSERT_TRUE(state.accept(event(3, {"wss://aa.example.com"}), keys, listDate(2)));
  const std::vector<std::string> departed = {"wss://gone.example.com", "https://ff.example.com",
                                             "wss://bb.example.com"};
  const ServerCatalog relays = merged(true, 3);
  EXPECT_TRUE(std::equal(departed.begin(), departed.end(), relays.retired.end() - 3));
  const ServerCatalog files = ServerCatalog::fileServers().merging(
      state, ServerCatalog::Kind::fileServers, true, listDate(3));
  EXPECT_TRUE(files.listed.empty());
  EXPECT_TRUE(std::equal(departed.begin(), departed.end(), files.retired.end() - 3));
}

TEST_F(ServerListStateTest, ReplacingListedPutsSparesInPlace) {
  ServerListState state;
  ASSERT_TRUE(state.accept(
      event(1, {"wss://aa.example.com", "wss://bb.example.com", "wss://ww.example.com"}), keys,
      listDate(0)));
  ASSERT_TRUE(
      state.accept(event(2, {"wss://aa.example.com", "wss://bb.example.com"}), keys, listDate(1)));
  ServerCatalog catalog;
  catalog.defaults = {"wss://d1", "wss://d2"};
  catalog.backups = {"wss://b1"};
  catalog.lastResort = {"wss://b1"};
  catalog.listed = {"wss://aa.example.com", "wss://bb.example.com"};
  EXPECT_EQ(
      catalog.replacingListed({"wss://aa.example.com", "wss://d1", "wss://bb.example.com"}, state),
      (std::vector<std::string>{"wss://d2", "wss://d1"}));
  // A withdrawn server is replaced like a listed one; the user's own server stays.
  EXPECT_EQ(catalog.replacingListed({"wss://ww.example.com", "wss://mine"}, state),
            (std::vector<std::string>{"wss://d1", "wss://mine"}));
}

}  // namespace
}  // namespace ruvo
