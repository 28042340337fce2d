/*
 * Drives a TransportBridge over sockets: a test starts a transport, connects to the port that
 * start returned, speaks SOCKS5 to it byte by byte, and then checks the reply code, the last
 * error, the connection count and what the stub server behind the bridge was asked for. The
 * fixture's bridge gets its client from a factory that points at the stub, so its tests launch no
 * transport program. The closing tests open no connection and check text alone: the argument
 * encoding, a transport's report lines, and the last error as copied into a caller's buffer.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/tor/ManagedTransport.hpp"
#include "tor/StubSocksServer.hpp"
#include "tor/transports/PtArguments.hpp"
#include "tor/transports/TransportBridge.hpp"

namespace ruvo {
namespace {

using testing::bytes;
using testing::StubSocksServer;
using testing::TestClient;

// 48 characters, well over the 15 that start refuses. The last one must not be '0', because a test
// below makes a wrong key by changing it to that.
const std::string kKey = "00112233445566778899aabbccddeeff0011223344556677";

std::string lastError(const TransportBridge& bridge) {
  // A null buffer makes the bridge return the full length of the text, and one more byte leaves
  // room for the terminator. The second call returns the count without the terminator, so the
  // resize cuts it off again; with no error the buffer is one byte and the result is empty.
  std::string text(static_cast<std::size_t>(bridge.lastError(nullptr, 0)) + 1, '\0');
  text.resize(static_cast<std::size_t>(
      bridge.lastError(text.data(), static_cast<std::int32_t>(text.size()))));
  return text;
}

// A bridge whose transport clients are one stub SOCKS5 server.
class TransportBridgeTest : public ::testing::Test {
 protected:
  // The factory reads stub_ when a start calls it, by which time the whole fixture exists,
  // although stub_ is declared later. The state folder "refuse" is the switch for a client that
  // fails to launch.
  TransportBridge bridge_{[this](const std::string&, const std::string& state) {
    if (state == "refuse") throw std::runtime_error("transport refused its state folder");
    return TransportBridge::Client{stub_.port(), nullptr};
  }};
  StubSocksServer stub_;

  // Sends a request with the given arguments text (empty: no authentication); returns the reply
  // code, or -1 when the connection closed without one.
  int request(std::uint16_t port, const std::string& arguments, std::string password = {}) {
    TestClient client(port);
    if (arguments.empty() && password.empty()) {
      client.send(bytes({5, 1, 0}));
      if (client.read(2) != bytes({5, 0})) return -1;
    } else {
      // SOCKS5 has no empty password, so a single zero byte takes its place, as tor sends it when
      // the user name holds all the arguments.
      if (password.empty()) password = std::string(1, '\0');
      client.send(bytes({5, 1, 2}));
      if (client.read(2) != bytes({5, 2})) return -1;
      // Each length travels in one byte, so neither part may be longer than 255 bytes; longer
      // arguments must be split by the caller.
      client.send(bytes({1, static_cast<int>(arguments.size())}) + arguments +
                  bytes({static_cast<int>(password.size())}) + password);
      if (client.read(2) != bytes({1, 0})) return -1;
    }
    client.send(bytes({5, 1, 0, 1, 127, 0, 0, 9, 0x1F, 0x90}));
    const std::string answer = client.read(10);
    if (answer.size() != 10) return -1;
    // Code 0 means connected. The echo then shows that bytes pass both ways, not just that the
    // bridge answered well.
    if (answer[1] == 0) {
      client.send("hello");
      EXPECT_EQ(client.read(5), "hello");
    }
    return answer[1];
  }
};

TEST_F(TransportBridgeTest, StartChecksKeyAndNameAndKeepsTheFirstKey) {
  EXPECT_EQ(lastError(bridge_), "");
  EXPECT_EQ(bridge_.start("obfs4", "state", std::string(15, 'k')), -1);
  EXPECT_EQ(lastError(bridge_), "the transport key is too short");
  // Names are matched by case: "obfs4" starts below, "OBFS4" does not.
  EXPECT_EQ(bridge_.start("OBFS4", "state", kKey), -1);
  EXPECT_EQ(lastError(bridge_), "unknown transport OBFS4");
  EXPECT_EQ(bridge_.start("snowflake", "refuse", kKey), -1);
  EXPECT_EQ(lastError(bridge_), "transport refused its state folder");

  const auto port = bridge_.start("obfs4", "state", kKey);
  ASSERT_GT(port, 0);
  // A second start returns the running port and drops the new key and folder. The two requests
  // below prove it: the key of x's gets 1, the first key still gets 0.
  EXPECT_EQ(bridge_.start("obfs4", "other", std::string(32, 'x')), port);
  EXPECT_EQ(bridge_.start("obfs4", "state", std::string(15, 'k')), -1)
      << "checked even when running";
  const auto p = static_cast<std::uint16_t>(port);
  EXPECT_EQ(request(p, "cert=c;iat-mode=0;ruvo-key=" + std::string(32, 'x')), 1);
  EXPECT_EQ(request(p, "cert=c;iat-mode=0;ruvo-key=" + kKey), 0);
}

TEST_F(TransportBridgeTest, RefusesConnectionsWithoutExactlyOneRightKey) {
  const auto p = static_cast<std::uint16_t>(bridge_.start("obfs4", "state", kKey));
  struct Case {
    std::string arguments;
    int code;
  };
  // Same length as the right key and different in the last character alone, so comparing lengths
  // or a prefix would not be enough to refuse it.
  std::string wrong = kKey;
  wrong.back() = '0';
  // In turn: no authentication at all, no key, the right key twice, the key without its first
  // character, a wrong last character, and the one that passes.
  const Case cases[] = {
      {"", 1},
      {"cert=c;iat-mode=0", 1},
      {"cert=c;iat-mode=0;ruvo-key=" + kKey + ";ruvo-key=" + kKey, 1},
      {"cert=c;iat-mode=0;ruvo-key=" + kKey.substr(1), 1},
      {"cert=c;iat-mode=0;ruvo-key=" + wrong, 1},
      {"cert=c;iat-mode=0;ruvo-key=" + kKey, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(request(p, c.arguments), c.code) << c.arguments;
    if (c.code != 0) {
      EXPECT_EQ(lastError(bridge_), "obfs4: refused a connection without the app's key");
    }
  }
  // Six requests were made and one was let through, so the count and the stub's list both stand at
  // one: refused connections never reach the client.
  EXPECT_EQ(bridge_.connections("obfs4"), 1);
  EXPECT_EQ(bridge_.connections("snowflake"), 0);
  ASSERT_EQ(stub_.requests().size(), 1U);
  EXPECT_EQ(stub_.requests()[0].host, "127.0.0.9");
  EXPECT_EQ(stub_.requests()[0].port, 8080);
}

TEST_F(TransportBridgeTest, ForwardsOtherArgumentsEscapedAndInOrder) {
  const auto p = static_cast<std::uint16_t>(bridge_.start("obfs4", "state", kKey));
  // Spread over user name and password as tor does past 255 bytes.
  const std::string arguments =
      "cert=a\\;b\\\\c==;ruvo-key=" + kKey + ";iat-mode=0;x=" + std::string(250, 'y');
  // The text is 86 bytes before the y's and 336 in all, so 255 go as the user name and 81 as the
  // password. The cut falls among the y's, and the value must come out whole again.
  ASSERT_EQ(request(p, arguments.substr(0, 255), arguments.substr(255)), 0);
  ASSERT_EQ(stub_.requests().size(), 1U);
  const auto forwarded = stub_.requests()[0];
  const auto decoded = PtArguments::decode(forwarded.userName, forwarded.password);
  ASSERT_TRUE(decoded);
  // An exact list: the escaped semicolon and backslash survive, the order holds, and the key's
  // entry is gone although it stood between two others.
  const std::vector<PtArguments::Entry> expected = {
      {"cert", "a;b\\c=="}, {"iat-mode", "0"}, {"x", std::string(250, 'y')}};
  EXPECT_EQ(decoded->entries(), expected);
  EXPECT_EQ(forwarded.userName.find("ruvo-key"), std::string::npos);
}

TEST_F(TransportBridgeTest, SnowflakeGetsFrontInPlaceOfFronts) {
  const auto p = static_cast<std::uint16_t>(bridge_.start("snowflake", "state", kKey));
  ASSERT_EQ(
      request(
          p,
          "url=https://127.0.0.1:9/;fronts=a.example,b.example;ice=stun:127.0.0.1:3478;ruvo-key=" +
              kKey),
      0);
  const auto decoded =
      PtArguments::decode(stub_.requests()[0].userName, stub_.requests()[0].password);
  ASSERT_TRUE(decoded);
  // The first of the two comma-separated fronts is the one passed on.
  EXPECT_EQ(decoded->values("front"), std::vector<std::string>{"a.example"});
  EXPECT_TRUE(decoded->values("fronts").empty());
}

TEST_F(TransportBridgeTest, BadSettingsAndFailedDialsCountNothing) {
  const auto p = static_cast<std::uint16_t>(bridge_.start("obfs4", "state", kKey));
  // Without cert the settings are refused, though the key is right.
  EXPECT_EQ(request(p, "iat-mode=0;ruvo-key=" + kKey), 1);
  EXPECT_EQ(lastError(bridge_).rfind("obfs4: bridge settings: ", 0), 0U) << lastError(bridge_);
  // The stub now refuses each dial with code 5, which the bridge's caller sees as the general
  // failure 1.
  stub_.setReplyCode(5);
  EXPECT_EQ(request(p, "cert=c;iat-mode=0;ruvo-key=" + kKey), 1);
  EXPECT_EQ(lastError(bridge_).rfind("obfs4: couldn't reach the bridge: ", 0), 0U)
      << lastError(bridge_);
  EXPECT_EQ(bridge_.connections("obfs4"), 0);
  // The text ends in a backslash with nothing to escape. The authentication step fails, so no
  // reply code ever comes and request returns -1.
  EXPECT_EQ(request(p, "cert=c;iat-mode=0;bad\\"), -1) << "malformed arguments fail the handshake";
  // The handshake's error is recorded after the refusal went out.
  for (int i = 0; i < 100 && lastError(bridge_).rfind("obfs4: SOCKS handshake: ", 0) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(lastError(bridge_).rfind("obfs4: SOCKS handshake: ", 0), 0U) << lastError(bridge_);
}

TEST_F(TransportBridgeTest, StopClosesThePortEndsItsConnectionsAndReleasesTheClient) {
  int made = 0;
  // Watches the client without holding it. The factory's own pointer dies on return, so this
  // expires once the bridge lets go of its copy.
  std::weak_ptr<void> client;
  TransportBridge bridge([&](const std::string&, const std::string&) {
    ++made;
    auto keepAlive = std::make_shared<int>(0);
    client = keepAlive;
    return TransportBridge::Client{stub_.port(), keepAlive};
  });
  const auto port = static_cast<std::uint16_t>(bridge.start("obfs4", "state", kKey));
  // One connection that never finishes its handshake, then one relaying through the client
  // (connections are taken in order: once the second is served, the first is held too).
  TestClient idle(port);
  TestClient relaying(port);
  const std::string arguments = "cert=c;iat-mode=0;ruvo-key=" + kKey;
  relaying.send(bytes({5, 1, 2}));
  ASSERT_EQ(relaying.read(2), bytes({5, 2}));
  // The closing bytes 1, 0 are a password of length one holding a zero byte.
  relaying.send(bytes({1, static_cast<int>(arguments.size())}) + arguments + bytes({1, 0}));
  ASSERT_EQ(relaying.read(2), bytes({1, 0}));
  relaying.send(bytes({5, 1, 0, 1, 127, 0, 0, 9, 0x1F, 0x90}));
  ASSERT_EQ(relaying.read(10).substr(0, 2), bytes({5, 0}));

  bridge.stop();
  EXPECT_TRUE(client.expired());
  EXPECT_TRUE(idle.closedByPeer());
  EXPECT_TRUE(relaying.closedByPeer());
  EXPECT_THROW(TestClient{port}, std::exception) << "the keyed port still accepts";
  // The count outlives the stop; only the connection that was served is in it, not the idle one.
  EXPECT_EQ(bridge.connections("obfs4"), 1);

  // A later start launches the transport anew.
  const auto again = bridge.start("obfs4", "state", kKey);
  ASSERT_GT(again, 0);
  EXPECT_EQ(made, 2);
  EXPECT_EQ(request(static_cast<std::uint16_t>(again), arguments), 0);
}

TEST(PtArgumentsTest, DecodesTorsEncodingAndRejectsMalformedText) {
  // The lone zero byte as password means "no more text" and must not end up in the last value.
  const auto parsed = PtArguments::decode("a=1;b=x\\;y", std::string(1, '\0'));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->entries(), (std::vector<PtArguments::Entry>{{"a", "1"}, {"b", "x;y"}}));
  EXPECT_EQ(parsed->encode(), "a=1;b=x\\;y");
  // No equals sign, an empty entry at the end, a backslash that escapes nothing, and an empty
  // entry at the start.
  for (const std::string bad : {"novalue", "a=1;", "a=1\\", ";a=1"}) {
    EXPECT_FALSE(PtArguments::decode(bad, {})) << bad;
  }
}

TEST(ManagedTransportTest, ReportLinesGiveThePortTheTransportsErrorOrTheEnd) {
  using Kind = ManagedTransport::ReportLine::Kind;
  struct Case {
    std::string line;
    Kind kind;
    std::uint16_t port;
  };
  // Lines are read on behalf of obfs4, so a good line for snowflake counts as other. The port is 0
  // whenever the kind is not port.
  const Case cases[] = {
      {"CMETHOD obfs4 socks5 127.0.0.1:41234", Kind::port, 41234},
      {"CMETHOD obfs4 socks5 [::1]:1", Kind::port, 1},
      {"CMETHOD obfs4 socks5 127.0.0.1:65535", Kind::port, 65535},
      {"CMETHOD snowflake socks5 127.0.0.1:41234", Kind::other, 0},
      {"CMETHODS DONE", Kind::done, 0},
      {"VERSION 1", Kind::other, 0},
      {"CMETHOD-ERROR obfs4 no way", Kind::error, 0},
      // Ports that are not exactly a number from 1 to 65535, among them one that wraps to 1.
      {"CMETHOD obfs4 socks5 127.0.0.1:4294967297", Kind::error, 0},
      {"CMETHOD obfs4 socks5 127.0.0.1:65536", Kind::error, 0},
      {"CMETHOD obfs4 socks5 127.0.0.1:0", Kind::error, 0},
      {"CMETHOD obfs4 socks5 127.0.0.1:80x", Kind::error, 0},
      {"CMETHOD obfs4 socks5 127.0.0.1:+80", Kind::error, 0},
      {"CMETHOD obfs4 socks5 127.0.0.1:", Kind::error, 0},
      {"CMETHOD obfs4 socks5 localhost", Kind::error, 0},
  };
  for (const Case& c : cases) {
    const auto read = ManagedTransport::readReportLine(c.line, "obfs4");
    EXPECT_EQ(read.kind, c.kind) << c.line;
    EXPECT_EQ(read.port, c.port) << c.line;
  }
  EXPECT_EQ(ManagedTransport::readReportLine("CMETHOD-ERROR obfs4 no way", "obfs4").error,
            "obfs4 no way");
}

TEST(LastErrorBufferTest, CopiesCutAndTerminated) {
  TransportBridge bridge(TransportBridge::managedClients());
  // Filled with x's, so a terminator found later was written by the call.
  char buffer[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(bridge.lastError(buffer, 8), 0);
  EXPECT_EQ(buffer[0], '\0');
  bridge.start("x", "s", "short");
  const std::string text = "the transport key is too short";
  // A null buffer or a size of 0 copies nothing and returns the full length, here 30.
  EXPECT_EQ(bridge.lastError(nullptr, 8), static_cast<std::int32_t>(text.size()));
  EXPECT_EQ(bridge.lastError(buffer, 0), static_cast<std::int32_t>(text.size()));
  EXPECT_EQ(bridge.lastError(buffer, 1), 0);
  EXPECT_EQ(buffer[0], '\0');
  // Room for 8 gives 7 characters, "the tra", and the terminator; the return value counts what was
  // copied, not the full length.
  EXPECT_EQ(bridge.lastError(buffer, 8), 7);
  EXPECT_EQ(std::string(buffer), text.substr(0, 7));
}

}  // namespace
}  // namespace ruvo
