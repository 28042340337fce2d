// The built-in catalogs, the table of known operators, and the two lookups of operator facts.
#include <gtest/gtest.h>

#include <set>

#include "protocol/ServerAddressPolicy.hpp"
#include "relay/RelayDocument.hpp"
#include "relay/ServerCatalog.hpp"

namespace ruvo {
namespace {

std::set<std::string> all(const std::vector<std::string>& a) { return {a.begin(), a.end()}; }

TEST(ServerCatalogTest, BuiltInCatalogsHaveTheirShape) {
  struct Case {
    const ServerCatalog& catalog;
    std::string scheme;
    std::size_t defaults, backups, retired, lastResort;
  };
  const Case cases[] = {{ServerCatalog::relays(), "wss", 4, 7, 4, 3},
                        {ServerCatalog::fileServers(), "https", 3, 2, 1, 0}};
  for (const auto& c : cases) {
    const ServerCatalog& catalog = c.catalog;
    EXPECT_EQ(catalog.defaults.size(), c.defaults);
    EXPECT_EQ(catalog.backups.size(), c.backups);
    EXPECT_EQ(catalog.retired.size(), c.retired);
    EXPECT_EQ(catalog.lastResort.size(), c.lastResort);
    EXPECT_TRUE(catalog.listed.empty() && catalog.usableListed.empty() &&
                catalog.listedInfo.empty() && catalog.listedAllowed);
    std::vector<std::string> every = catalog.defaults;
    every.insert(every.end(), catalog.backups.begin(), catalog.backups.end());
    every.insert(every.end(), catalog.retired.begin(), catalog.retired.end());
    EXPECT_EQ(all(every).size(), every.size()) << "no URL in two lists";
    for (const auto& url : every) {
      // Scheme and a lowercase public host only.
      const auto parts = URLParts::parse(url);
      ASSERT_TRUE(parts) << url;
      EXPECT_EQ(parts->scheme, c.scheme) << url;
      EXPECT_TRUE(parts->pathAndRest.empty() && !parts->port && hasPublicHost(url)) << url;
      EXPECT_EQ(url, QString::fromStdString(url).toLower().toStdString());
    }
  }
  // The last resort relays are the last three backups.
  const auto& relays = ServerCatalog::relays();
  EXPECT_EQ(ServerCatalog::relays().lastResort, ServerCatalog::lastResortRelays());
  EXPECT_EQ(relays.lastResort,
            (std::set<std::string>(relays.backups.end() - 3, relays.backups.end())));
}

TEST(ServerCatalogTest, KnownTableCoversTheCatalogsWithTheStatedShape) {
  const auto& known = ServerInfo::known();
  const auto& relays = ServerCatalog::relays();
  const auto& files = ServerCatalog::fileServers();
  ASSERT_EQ(known.size(), 18u);
  std::set<std::string> expected = all(relays.defaults);
  expected.merge(all(relays.backups));
  expected.merge(all(files.defaults));
  expected.merge(all(files.backups));
  expected.merge(all(files.retired));
  int retiredRelayRows = 0, websites = 0, terms = 0, notes = 0;
  std::map<std::string, std::vector<std::string>> byOperator;
  for (const auto& [url, info] : known) {
    if (!expected.contains(url)) {
      EXPECT_TRUE(all(relays.retired).contains(url)) << url;
      ++retiredRelayRows;
    }
    EXPECT_FALSE(info.operatorName.empty() || info.operatorID.empty() || info.hosting.empty() ||
                 info.country.empty());
    EXPECT_EQ(info.operatorID, QString::fromStdString(info.operatorID).toLower().toStdString());
    websites += info.website.has_value();
    terms += info.terms.has_value();
    notes += info.note.has_value();
    byOperator[info.operatorID].push_back(url);
  }
  EXPECT_EQ(retiredRelayRows, 1);
  EXPECT_EQ(websites, 10);
  EXPECT_EQ(terms, 2);
  EXPECT_EQ(notes, 8);
  // One operator runs two relays, one runs a relay and a file server, all others one server.
  int relayPairs = 0, mixedPairs = 0;
  for (const auto& [id, urls] : byOperator) {
    if (urls.size() == 1) continue;
    ASSERT_EQ(urls.size(), 2u) << id;
    const int wss = (urls[0].starts_with("wss:") ? 1 : 0) + (urls[1].starts_with("wss:") ? 1 : 0);
    relayPairs += wss == 2;
    mixedPairs += wss == 1;
  }
  EXPECT_EQ(relayPairs, 1);
  EXPECT_EQ(mixedPairs, 1);
}

TEST(ServerCatalogTest, InfoPrefersBuiltInFactsAndOperatorIDsCollapse) {
  ServerCatalog catalog = ServerCatalog::relays();
  const std::string known = catalog.defaults.front();
  const ServerInfo listed{"Someone", "someone", "h", "c", {}, {}, {}};
  catalog.listedInfo = {{known, listed}, {"wss://listed.example.com", listed}};
  EXPECT_EQ(catalog.info(known), ServerInfo::known().at(known));
  EXPECT_EQ(catalog.info("wss://listed.example.com"), listed);
  EXPECT_FALSE(catalog.info("wss://nobody.example.com"));
  EXPECT_FALSE(catalog.info(known + "/"));
  EXPECT_FALSE(catalog.info(QString::fromStdString(known).toUpper().toStdString()));

  EXPECT_TRUE(catalog.operatorIDs({}).empty());
  EXPECT_TRUE(catalog.operatorIDs({"wss://mine.example.com"}).empty());
  // The two relays of one operator give one ID.
  std::map<std::string, std::vector<std::string>> relaysByOperator;
  for (const auto& [url, info] : ServerInfo::known()) {
    if (url.starts_with("wss:")) relaysByOperator[info.operatorID].push_back(url);
  }
  for (const auto& [id, urls] : relaysByOperator) {
    if (urls.size() == 2) {
      EXPECT_EQ(catalog.operatorIDs(urls), std::set<std::string>{id});
    }
  }
}

TEST(RelayDocumentTest, ReadsTheSixTextFields) {
  EXPECT_FALSE(RelayDocument::fromJSON(R"({"name": 5})"));
  EXPECT_FALSE(RelayDocument::fromJSON(R"([])"));
  EXPECT_FALSE(RelayDocument::fromJSON("<html>"));
  const auto onlySoftware =
      RelayDocument::fromJSON(R"({"name": null, "software": "x", "supported_nips": [1]})");
  ASSERT_TRUE(onlySoftware);
  EXPECT_EQ(*onlySoftware, (RelayDocument{{}, {}, {}, "x", {}, {}}));
  EXPECT_EQ(RelayDocument::fromJSON("{}"), RelayDocument{});
}

TEST(RelayDocumentTest, DocumentAddress) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"wss://u:p@relay.example.com:444/path/x?q=1#frag", "https://relay.example.com:444/path/x"},
      {"ws://relay.example.com", "https://relay.example.com"},
      {"wss://relay.example.com/", "https://relay.example.com/"},
      {"wss:///nohost", std::nullopt},
      {"wss://", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(relayDocumentURL(input), expected) << input;
}

}  // namespace
}  // namespace ruvo
