/*
 * Checks that publicGroupRelays drops addresses that are not wss or not public, and caps the rest
 * at eight without reordering them.
 */
#include <gtest/gtest.h>

#include "messenger/GroupSupport.hpp"

namespace ruvo::test {
namespace {

TEST(GroupRelays, KeepsTheFirstEightPublicSecureRelaysInOrder) {
  struct Case {
    const char* what;
    std::vector<std::string> relays;
    std::vector<std::string> expected;
  };
  std::vector<std::string> twelve;
  // Twelve distinct usable relays exceed the cap by four: r1 to r8 must come back and r9 to r12
  // must be cut.
  for (int i = 1; i <= 12; ++i) twelve.push_back("wss://r" + std::to_string(i) + ".example.com");
  const std::vector<Case> cases = {
      {"only the public secure one",
       {"ws://plain.example.com", "wss://10.0.0.7", "wss://public.example.com"},
       {"wss://public.example.com"}},
      {"none usable", {"ws://plain.example.com", "wss://localhost", "not a url"}, {}},
      {"twelve usable", twelve, {twelve.begin(), twelve.begin() + 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(publicGroupRelays(c.relays), c.expected);
  }
}

}  // namespace
}  // namespace ruvo::test
