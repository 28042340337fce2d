// The DNS-over-HTTPS client's configuration and the answers it gives without asking a server
// (its exchanges with a real resolver are checked in the test world).
#include <gtest/gtest.h>

#include <stdexcept>

#include "DnsTestSupport.hpp"
#include "platform/dns/DohResolver.hpp"

namespace ruvo::platform::dns {
namespace {

using test::runLookup;

TEST(DohResolverTest, TakesProviderAndCustomConfigurationsAndRefusesBrokenOnes) {
  DohResolver resolver;
  const DohResolver::Configuration provider{
      "https://dns.example/dns-query",
      {"192.0.2.1:443", "192.0.2.2:443", "[2001:db8::1]:443", "[2001:db8::2]:8443"}};
  EXPECT_NO_THROW(resolver.setConfiguration(provider));
  EXPECT_NO_THROW(resolver.setConfiguration(
      DohResolver::Configuration{"https://resolver.example:8443/q?ct=1", {}}));

  const DohResolver::Configuration broken[] = {
      {"http://dns.example/dns-query", {}},
      {"https:///dns-query", {}},
      {"not a url", {}},
      {"https://dns.example/dns-query", {"dns.example:443"}},  // a name, not an address
      {"https://dns.example/dns-query", {"192.0.2.1"}},        // no port
      {"https://dns.example/dns-query", {"192.0.2.1:0"}},
      {"https://dns.example/dns-query", {"[2001:db8::1]"}},
      {"https://dns.example/dns-query", {"192.0.2.1:443/path"}},
  };
  for (const auto& configuration : broken) {
    EXPECT_THROW(resolver.setConfiguration(configuration), std::invalid_argument)
        << configuration.url << " with " << configuration.serverAddresses.size() << " addresses";
    // The previous configuration stays.
    EXPECT_EQ(resolver.configuration()->url, "https://resolver.example:8443/q?ct=1");
  }
  resolver.setConfiguration(std::nullopt);
  EXPECT_FALSE(resolver.configuration());
}

TEST(DohResolverTest, AnswersLiteralsItselfAndNamesOnlyWithAResolver) {
  DohResolver resolver;
  EXPECT_EQ(runLookup(resolver, "192.0.2.7", RecordType::A).addresses,
            std::vector<QHostAddress>{QHostAddress("192.0.2.7")});
  EXPECT_TRUE(runLookup(resolver, "192.0.2.7", RecordType::AAAA).addresses.empty());
  EXPECT_EQ(runLookup(resolver, "[2001:db8::7]", RecordType::AAAA).addresses,
            std::vector<QHostAddress>{QHostAddress("2001:db8::7")});

  const auto name = runLookup(resolver, "relay.example", RecordType::A);
  EXPECT_TRUE(name.finished);
  EXPECT_EQ(name.error, DnsError::Kind::noResolver);
}

}  // namespace
}  // namespace ruvo::platform::dns
