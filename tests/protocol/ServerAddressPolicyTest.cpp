#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/ServerAddressPolicy.hpp"

namespace ruvo {
namespace {

struct Case {
  std::string text;
  bool expected;
};

void expectAll(const std::vector<Case>& cases, bool (*predicate)(std::string_view)) {
  for (const Case& c : cases) EXPECT_EQ(predicate(c.text), c.expected) << c.text;
}

TEST(ServerAddressPolicy, RelayURLNeedsExactlyWssAndAHost) {
  expectAll({{"wss://relay.example", true},
             {"wss://relay.example:7447/path?q=1#frag", true},
             {"wss://user:pw@relay.example", true},
             {"wss://127.0.0.1", true},  // public or not is hasPublicHost's question
             {"wss://[::1]:443", true},
             {"wss://%72elay.example", true},
             {"ws://relay.example", false},
             {"https://relay.example", false},
             {"WSS://relay.example", false},  // the scheme is compared as written
             {"relay.example", false},
             {"wss://", false},
             {"wss:relay.example", false},
             {"wss:///path", false},
             {"wss://relay example", false},
             {"wss://relay.example:44x3", false},
             {"wss://[not-an-address]", false},
             {"wss://relay%zz.example", false},
             {"", false}},
            isValidRelayURL);
}

TEST(ServerAddressPolicy, IPv4Table) {
  std::vector<Case> cases;
  for (const char* refused :
       {"10.1.2.3", "100.64.0.1", "100.127.255.255", "172.31.0.1", "192.0.0.8", "198.19.0.1",
        "224.0.0.1", "255.255.255.255", "0.1.2.3", "169.254.1.1", "127.0.0.1", "192.168.1.1",
        "172.16.0.0", "198.18.0.0", "240.0.0.1"}) {
    cases.push_back({std::string("wss://") + refused, false});
  }
  for (const char* accepted :
       {"100.128.0.1", "172.32.0.1", "198.20.0.1", "192.0.2.1", "203.0.113.7", "100.63.255.255",
        "172.15.255.255", "223.255.255.255", "1.1.1.1", "192.0.1.1", "198.51.100.1"}) {
    cases.push_back({std::string("wss://") + accepted, true});
  }
  expectAll(cases, hasPublicHost);
}

TEST(ServerAddressPolicy, IPv6Table) {
  std::vector<Case> cases;
  for (const char* refused : {"::1", "::", "fd00::1", "fc00::1", "fe80::1", "febf::1", "fec0::1",
                              "ff02::1", "2001:db8::1", "::ffff:127.0.0.1", "::ffff:192.168.1.1",
                              "::ffff:10.0.0.1", "0:0:0:0:0:0:0:1", "FE80::1"}) {
    cases.push_back({std::string("https://[") + refused + "]/x", false});
  }
  for (const char* accepted : {"2001:db9::1", "fe7f::1", "::ffff:203.0.113.7", "::2", "::127.0.0.1",
                               "0:1::1", "2606:4700::1111", "2001:db7::1"}) {
    cases.push_back({std::string("https://[") + accepted + "]:8443", true});
  }
  expectAll(cases, hasPublicHost);
}

TEST(ServerAddressPolicy, NameRules) {
  expectAll({{"wss://localhost", false},
             {"wss://printer.local", false},
             {"wss://nas.home.arpa", false},
             {"wss://a.b.internal", false},
             {"wss://test", false},
             {"wss://x.test", false},
             {"wss://relay.123", false},
             {"wss://relay.c", false},
             {"wss://relay.0xff", false},
             {"wss://relay.0x", false},
             {"wss://relay.example..", false},
             {"wss://.relay.example", false},
             {"wss://relay..example", false},
             {"wss://relay.ex_ample", false},
             {"wss://10.0.0", false},
             {"wss://1.2.3.4.5", false},
             {"wss://127.1", false},  // not an IPv4 literal, and "1" is too short a label
             {"wss://8.8", false},
             {"wss://router.lan", false},
             {"wss://x.corp", false},
             {"wss://x.PRIVATE", false},
             {"wss://x.invalid", false},
             {"wss://relay.example", true},
             {"wss://Relay.EXAMPLE.", true},
             {"wss://relay.0xzz", true},
             {"wss://mylocal.example", true},
             {"wss://local.example", true},
             {"wss://relay.xn--p1ai", true},
             {"wss://relay.%D0%BF%D1%80%D0%B8%D0%BC%D0%B5%D1%80", true},  // Cyrillic letters
             {"wss://relay.%E4%BE%8B%E5%AD%90", true},  // Han letters count as letters
             {"wss://relay.%C3%A9x", true},
             {"wss://relay%2Eexample", true},  // the host is judged decoded
             {"wss://printer%2Elocal", false},
             {"wss://relay.%FF%FE", false},            // not UTF-8
             {"wss://relay.ex%E2%80%8Bample", false},  // a format character in the last label
             {"relay.example", false},
             {"wss://", false}},
            hasPublicHost);
}

TEST(ServerAddressPolicy, ControlCharactersInAHostAreNeverPublic) {
  // A resolver reading C strings would stop at the NUL and reach 127.0.0.1.
  EXPECT_FALSE(hasPublicHost("wss://127.0.0.1%00.example.com"));
  EXPECT_FALSE(hasPublicHost("wss://relay%0A.example.com"));
  EXPECT_FALSE(hasPublicHost("wss://relay%7F.example.com"));
}

}  // namespace
}  // namespace ruvo
