#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "tor/StubSocksServer.hpp"
#include "tor/client/TorSocksFront.hpp"
#include "tor/client/TorState.hpp"

namespace ruvo {
namespace {

using testing::bytes;
using testing::StubSocksServer;
using testing::TestClient;

const std::string kPassword = "0123456789abcdef-password";

std::string reply(int code) { return bytes({5, code, 0, 1, 0, 0, 0, 0, 0, 0}); }

std::size_t openDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

// A front over a state whose slot holds a stub upstream in place of tor's SOCKS socket.
class TorSocksFrontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    socketPath_ = "/tmp/ruvo-stub-" + std::to_string(::getpid()) + ".sock";
    upstream_ = std::make_unique<StubSocksServer>(socketPath_);
    state_.setPasswordOnce(kPassword);
    front_ = std::make_unique<TorSocksFront>(state_, std::chrono::milliseconds(1500));
    port_ = static_cast<std::uint16_t>(front_->listen());
  }

  void publishClient() {
    const auto g = state_.generation.fetch_add(1) + 1;
    state_.clearIsolation();
    state_.takeClient();
    state_.storeClient(
        {nullptr, g, std::make_shared<const TorClientHandle>(TorClientHandle{socketPath_, {}})});
    state_.status = 100;
  }

  // Greets and authenticates; returns the connected client.
  std::unique_ptr<TestClient> authenticated(const std::string& user = "") {
    auto client = std::make_unique<TestClient>(port_);
    client->send(bytes({5, 1, 2}));
    EXPECT_EQ(client->read(2), bytes({5, 2}));
    client->send(bytes({1, static_cast<int>(user.size())}) + user +
                 bytes({static_cast<int>(kPassword.size())}) + kPassword);
    EXPECT_EQ(client->read(2), bytes({1, 0}));
    return client;
  }

  static std::string connectDomain(const std::string& host, int port) {
    return bytes({5, 1, 0, 3, static_cast<int>(host.size())}) + host +
           bytes({port >> 8, port & 255});
  }

  std::string socketPath_;
  std::unique_ptr<StubSocksServer> upstream_;
  TorState state_;
  std::unique_ptr<TorSocksFront> front_;
  std::uint16_t port_ = 0;
};

TEST_F(TorSocksFrontTest, GreetingNeedsVersionFiveAndOffersOnlyPasswordMethod) {
  struct Case {
    std::string greeting;
    std::string answer;  // empty: closed without a reply
  };
  const Case cases[] = {
      {bytes({5, 1, 0}), bytes({5, 0xFF})},
      {bytes({5, 2, 0, 2}), bytes({5, 2})},
      {bytes({4, 1, 2}), ""},
  };
  for (const auto& c : cases) {
    TestClient client(port_);
    client.send(c.greeting);
    EXPECT_EQ(client.read(2), c.answer);
    if (c.answer != bytes({5, 2})) {
      EXPECT_TRUE(client.closedByPeer());
    }
  }
}

TEST_F(TorSocksFrontTest, PasswordMustMatchExactlyAndVersionByteIsIgnored) {
  struct Case {
    int version;
    std::string password;
    bool accepted;
  };
  const Case cases[] = {
      {1, kPassword, true},
      {7, kPassword, true},
      {1, kPassword.substr(0, kPassword.size() - 1), false},
      {1, kPassword + "x", false},
      {1, std::string(kPassword.size(), 'x'), false},
      {1, "", false},
  };
  for (const auto& c : cases) {
    TestClient client(port_);
    client.send(bytes({5, 1, 2}));
    ASSERT_EQ(client.read(2), bytes({5, 2}));
    client.send(bytes({c.version, 1, 'u', static_cast<int>(c.password.size())}) + c.password);
    EXPECT_EQ(client.read(2), c.accepted ? bytes({1, 0}) : bytes({1, 1})) << c.password;
    if (!c.accepted) {
      EXPECT_TRUE(client.closedByPeer());
    }
  }
}

TEST_F(TorSocksFrontTest, OnlyConnectIsSupportedAndUnknownAddressTypesAreDropped) {
  for (int command : {2, 3}) {
    auto client = authenticated();
    client->send(bytes({5, command, 0, 1, 10, 0, 0, 1, 0, 80}));
    EXPECT_EQ(client->read(10), reply(7));
    EXPECT_TRUE(client->closedByPeer());
  }
  for (int type : {2, 5}) {
    auto client = authenticated();
    client->send(bytes({5, 1, 0, type, 10, 0, 0, 1, 0, 80}));
    EXPECT_EQ(client->read(10), "");
  }
  EXPECT_TRUE(upstream_->requests().empty());
}

TEST_F(TorSocksFrontTest, ConnectsEveryAddressTypeThroughTheClientAndRelays) {
  publishClient();
  struct Case {
    std::string request;
    std::string host;
  };
  const Case cases[] = {
      {bytes({5, 1, 0, 1, 10, 1, 2, 3, 0x01, 0xBB}), "10.1.2.3"},
      {connectDomain("relay1.example", 443), "relay1.example"},
      {bytes({5, 1, 0, 4, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x01, 0xBB}),
       "2001:db8::1"},
      {connectDomain("bad\xff", 443), "bad\xEF\xBF\xBD"},
  };
  std::size_t index = 0;
  for (const auto& c : cases) {
    auto client = authenticated();
    client->send(c.request);
    ASSERT_EQ(client->read(10), reply(0)) << c.host;
    client->send("ping");
    EXPECT_EQ(client->read(4), "ping");
    ASSERT_TRUE(upstream_->waitForRequests(++index));
    EXPECT_EQ(upstream_->requests().back().host, c.host);
    EXPECT_EQ(upstream_->requests().back().port, 443);
  }
}

TEST_F(TorSocksFrontTest, RelayEndsBothWaysAfterHalfClose) {
  publishClient();
  auto client = authenticated();
  client->send(connectDomain("relay1.example", 80));
  ASSERT_EQ(client->read(10), reply(0));
  const std::string payload(100000, 'z');
  client->send(payload);
  client->shutdownWrite();
  // The upstream echoes everything and ends only once our end reached it.
  EXPECT_EQ(client->read(payload.size()), payload);
  EXPECT_TRUE(client->closedByPeer());
}

TEST_F(TorSocksFrontTest, WaitsForReadinessAndFailsOnNegativeStatus) {
  state_.status = 40;
  auto waiting = authenticated();
  waiting->send(connectDomain("relay1.example", 443));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_TRUE(upstream_->requests().empty());
  publishClient();
  EXPECT_EQ(waiting->read(10), reply(0));

  state_.status = -1;
  auto refused = authenticated();
  refused->send(connectDomain("relay1.example", 443));
  EXPECT_EQ(refused->read(10), reply(1));
  EXPECT_TRUE(refused->closedByPeer());
}

TEST_F(TorSocksFrontTest, WaitEndsWithGeneralFailureAfterItsLimit) {
  state_.status = 10;
  auto client = authenticated();
  client->send(connectDomain("relay1.example", 443));
  EXPECT_EQ(client->read(10), reply(1));  // the fixture's limit is 1.5 s
  EXPECT_TRUE(client->closedByPeer());
}

TEST_F(TorSocksFrontTest, WaitingConnectionIsReleasedWhenTheClientLeaves) {
  state_.status = 10;
  const std::size_t before = openDescriptors();
  for (int i = 0; i < 20; ++i) {
    auto client = authenticated();
    client->send(connectDomain("relay1.example", 443));
  }
  // Each client closed its end; the front notices within a poll interval and closes its own.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (openDescriptors() > before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_LE(openDescriptors(), before);
}

TEST_F(TorSocksFrontTest, UserNamesMapToIsolationTokensPerGeneration) {
  publishClient();
  auto tokenFor = [&](const std::string& user) {
    const auto count = upstream_->requests().size() + 1;
    auto client = authenticated(user);
    client->send(connectDomain("relay1.example", 443));
    EXPECT_EQ(client->read(10), reply(0));
    EXPECT_TRUE(upstream_->waitForRequests(count));
    const auto request = upstream_->requests().back();
    return request.authenticated ? request.userName : std::string("(none)");
  };
  const std::string a1 = tokenFor("a");
  const std::string a2 = tokenFor("a");
  const std::string b = tokenFor("b");
  EXPECT_EQ(tokenFor(""), "(none)");
  EXPECT_EQ(a1, a2);
  EXPECT_NE(a1, b);
  EXPECT_EQ(a1.find('a'), std::string::npos) << "the user name itself never reaches tor";
  publishClient();
  EXPECT_NE(tokenFor("a"), a1);
}

TEST_F(TorSocksFrontTest, RefusedStreamRepliesHostUnreachableAndKeepsStatus) {
  publishClient();
  upstream_->setReplyCode(5);
  auto client = authenticated();
  client->send(connectDomain("relay1.example", 443));
  EXPECT_EQ(client->read(10), reply(4));
  EXPECT_TRUE(client->closedByPeer());
  EXPECT_EQ(state_.lastError().rfind("Tor couldn't reach the server: ", 0), 0U)
      << state_.lastError();
  EXPECT_EQ(state_.status.load(), 100);

  upstream_->setReplyCode(0);
  auto empty = authenticated();
  empty->send(connectDomain("", 443));  // handed on as an empty host, which the stub refuses
  EXPECT_EQ(empty->read(10), reply(4));
  ASSERT_TRUE(upstream_->waitForRequests(2));
  EXPECT_EQ(upstream_->requests().back().host, "");
}

}  // namespace
}  // namespace ruvo
