// The Tor component and the transport bridge on the world's private Tor network (the fixture
// "tor-network"): real tor, obfs4proxy and snowflake-client, and nothing outside the namespace.
// Each test is a process of its own, so each starts the process-wide component afresh.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "platform/tor/TorControl.hpp"
#include "tor/RelayInformation.hpp"
#include "tor/StubSocksServer.hpp"
#include "tor/client/TorComponent.hpp"
#include "tor/client/ruvo_tor.h"
#include "tor/transports/ruvo_pt.h"
#include "world/World.hpp"

namespace ruvo {
namespace {

using testing::bytes;
using testing::TestClient;

const std::string kPassword = "proxy-password-for-the-network-tests";
const std::string kTransportKey = "5f2b8c0e9a7d4e1f3b6a8c2d0e4f6a8b";
constexpr auto kBootstrapLimit = std::chrono::seconds(90);

template <typename Get>
std::string errorText(Get get) {
  std::string text(static_cast<std::size_t>(get(nullptr, 0)) + 1, '\0');
  text.resize(static_cast<std::size_t>(get(text.data(), static_cast<std::int32_t>(text.size()))));
  return text;
}
std::string torError() { return errorText(ruvo_tor_last_error); }
std::string transportError() { return errorText(ruvo_pt_last_error); }

// What tornet.mjs wrote of the network: the client options and the obfs4 bridge.
struct Network {
  std::vector<std::string> clientOptions;
  std::string bridgeLine;
  std::string bridgeCert;
  std::string bridgeAddress;
  int bridgeObfs4Port = 0;
};

std::optional<Network> loadNetwork() {
  QFile file(World::instance().dir() + "/tor/network.json");
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
  Network network;
  for (const auto& option : root["clientOptions"].toArray()) {
    network.clientOptions.push_back(option.toString().toStdString());
  }
  const QJsonObject bridge = root["bridge"].toObject();
  network.bridgeLine = bridge["line"].toString().toStdString();
  network.bridgeCert = bridge["cert"].toString().toStdString();
  network.bridgeAddress = bridge["address"].toString().toStdString();
  network.bridgeObfs4Port = bridge["obfs4Port"].toInt();
  return network;
}

class TorNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RUVO_REQUIRE_WORLD();
    auto network = loadNetwork();
    if (!network) GTEST_SKIP() << "the private Tor network is not up (fixture tor-network)";
    network_ = *network;
    root_ = std::filesystem::path(World::instance().dir().toStdString()) / "tor-tests" /
            std::to_string(::getpid());
    std::filesystem::create_directories(root_);
  }

  void TearDown() override {
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }

  // Points the component at the private authorities (the app never does) and starts it.
  std::uint16_t startComponent(std::vector<std::string> extraOptions = {}) {
    auto options = network_.clientOptions;
    options.insert(options.end(), extraOptions.begin(), extraOptions.end());
    TorComponent::global().setTestingOptions({options, false});
    const auto port =
        ruvo_tor_start((root_ / "Tor").c_str(), (root_ / "Cache").c_str(), kPassword.c_str());
    EXPECT_GT(port, 0) << torError();
    return static_cast<std::uint16_t>(std::max(port, 0));
  }

  // Waits (bounded) for the component to be ready; false when it failed or took too long.
  static bool waitUntilReady() {
    const auto deadline = std::chrono::steady_clock::now() + kBootstrapLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto progress = ruvo_tor_progress();
      if (progress == 100) return true;
      if (progress < 0) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // Fetches relay1's information document over TLS the way the app's sessions do: Qt with a
  // SOCKS5 proxy (user name, password, remote name resolution) set on its manager. Returns the
  // body, or the error text prefixed with "error: ".
  static std::string fetchInformation(std::uint16_t port, const QString& userName) {
    return fetchRelayInformation(port, userName, QString::fromStdString(kPassword));
  }

  Network network_;
  std::filesystem::path root_;
};

// Opens a SOCKS5 connection (user name and password) to host:port through a local port; returns
// the client and the reply code, or -1 when the connection closed without a reply.
std::pair<std::unique_ptr<TestClient>, int> socksConnect(std::uint16_t proxyPort,
                                                         const std::string& userName,
                                                         const std::string& password,
                                                         const std::string& host, int port) {
  auto client = std::make_unique<TestClient>(proxyPort);
  // A stream through Tor may take a circuit's building: more than the client's default limit.
  timeval limit{30, 0};
  ::setsockopt(client->fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  client->send(bytes({5, 1, 2}));
  if (client->read(2) != bytes({5, 2})) return {std::move(client), -1};
  client->send(bytes({1, static_cast<int>(userName.size())}) + userName +
               bytes({static_cast<int>(password.size())}) + password);
  if (client->read(2) != bytes({1, 0})) return {std::move(client), -1};
  client->send(bytes({5, 1, 0, 3, static_cast<int>(host.size())}) + host +
               bytes({port >> 8, port & 255}));
  const std::string reply = client->read(10);
  return {std::move(client), reply.size() == 10 ? static_cast<std::uint8_t>(reply[1]) : -1};
}

// Takes a port; returns the circuit id of each of the current client's open streams to it, by
// stream id (tor numbers streams in the order they were opened), and what tor answered. Tor shows
// a stream's target by the address the exit resolved.
std::pair<std::map<int, std::string>, std::string> streamCircuits(int port) {
  const std::string portSuffix = ":" + std::to_string(port);
  const auto info = TorComponent::global().clientInfo();
  if (!info) return {};
  auto control = TorControl::connect(info->controlPath, std::chrono::seconds(5));
  control->authenticate(info->cookiePath);
  std::map<int, std::string> circuits;
  const auto reply = control->command("GETINFO stream-status");
  // Lines: "StreamID StreamStatus CircuitID Target".
  for (const auto& line : reply.lines) {
    std::istringstream in(line);
    std::string id, status, circuit, streamTarget;
    if (in >> id >> status >> circuit >> streamTarget && streamTarget.ends_with(portSuffix) &&
        std::all_of(id.begin(), id.end(), ::isdigit)) {
      circuits[std::stoi(id)] = circuit;
    }
  }
  return {circuits, reply.text()};
}

TEST_F(TorNetworkTest, BootstrapsAndFetchesAWorldServerThroughTheFront) {
  const auto port = startComponent();
  ASSERT_TRUE(waitUntilReady()) << "progress " << ruvo_tor_progress() << ": " << torError();
  const std::string body = fetchInformation(port, "relay:wss://relay1.example");
  EXPECT_NE(body.find("\"name\""), std::string::npos) << body;
  // The same request with a wrong password never reaches Tor.
  const auto [client, code] =
      socksConnect(port, "x", std::string(kPassword.size(), 'x'), "relay1.example", 443);
  EXPECT_EQ(code, -1);
}

TEST_F(TorNetworkTest, UserNamesGetCircuitsOfTheirOwn) {
  // Without conflux every stream rides exactly one circuit, whose id the control port shows.
  const auto port = startComponent({"ConfluxEnabled 0"});
  ASSERT_TRUE(waitUntilReady()) << torError();
  std::vector<std::unique_ptr<TestClient>> open;
  for (const std::string user : {"a", "b", "a"}) {
    auto [client, code] = socksConnect(port, user, kPassword, "relay1.example", 8080);
    ASSERT_EQ(code, 0) << user << ": " << torError();
    open.push_back(std::move(client));
  }
  const auto [circuits, answer] = streamCircuits(8080);
  ASSERT_EQ(circuits.size(), 3U) << answer;
  const std::vector<std::string> byOrder = [&] {
    std::vector<std::string> out;
    for (const auto& [id, circuit] : circuits) out.push_back(circuit);
    return out;
  }();
  EXPECT_NE(byOrder[0], byOrder[1]) << "\"a\" and \"b\" shared a circuit";
  EXPECT_EQ(byOrder[0], byOrder[2]) << "two connections of \"a\" were split";
}

TEST_F(TorNetworkTest, BootstrapsThroughTheObfs4BridgeBehindTheKeyedPort) {
  const auto transportPort = ruvo_pt_start("obfs4", (root_ / "pt").c_str(), kTransportKey.c_str());
  ASSERT_GT(transportPort, 0) << transportError();
  const std::string line = network_.bridgeLine + " ruvo-key=" + kTransportKey;
  ASSERT_EQ(ruvo_tor_set_bridges(line.c_str(), "obfs4", transportPort), 0) << torError();
  const auto port = startComponent();
  ASSERT_TRUE(waitUntilReady()) << "progress " << ruvo_tor_progress() << ": " << torError() << " / "
                                << transportError();
  EXPECT_GT(ruvo_pt_connections("obfs4"), 0);
  const std::string body = fetchInformation(port, "");
  EXPECT_NE(body.find("\"name\""), std::string::npos) << body;
}

TEST_F(TorNetworkTest, KeyedObfs4PortRefusesWithoutTheKeyAndReachesTheBridgeWithIt) {
  const auto transportPort = ruvo_pt_start("obfs4", (root_ / "pt").c_str(), kTransportKey.c_str());
  ASSERT_GT(transportPort, 0) << transportError();
  const auto port = static_cast<std::uint16_t>(transportPort);
  // The arguments as tor sends them: "k=v;k=v" in the user name, a NUL byte as the password.
  const std::string arguments = "cert=" + network_.bridgeCert + ";iat-mode=0";
  const std::string filler(1, '\0');
  {
    const auto [client, code] =
        socksConnect(port, arguments, filler, network_.bridgeAddress, network_.bridgeObfs4Port);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(transportError(), "obfs4: refused a connection without the app's key");
    EXPECT_EQ(ruvo_pt_connections("obfs4"), 0);
  }
  const auto [client, code] = socksConnect(port, arguments + ";ruvo-key=" + kTransportKey, filler,
                                           network_.bridgeAddress, network_.bridgeObfs4Port);
  EXPECT_EQ(code, 0) << transportError();
  EXPECT_EQ(ruvo_pt_connections("obfs4"), 1);
}

TEST_F(TorNetworkTest, SnowflakeStartsAndAnswersOnlyKeyedConnections) {
  const auto transportPort =
      ruvo_pt_start("snowflake", (root_ / "pt").c_str(), kTransportKey.c_str());
  ASSERT_GT(transportPort, 0) << transportError();
  const auto port = static_cast<std::uint16_t>(transportPort);
  // No broker in the namespace: a loopback broker and STUN server, never snowflake's defaults.
  const std::string arguments =
      "url=http://127.0.0.1:9/;ice=stun:127.0.0.1:3478;ruvo-key=" + kTransportKey;
  const std::string filler(1, '\0');
  {
    const auto [client, code] = socksConnect(port, arguments.substr(0, arguments.find(";ruvo-key")),
                                             filler, "192.0.2.3", 80);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(transportError(), "snowflake: refused a connection without the app's key");
  }
  const auto [client, code] = socksConnect(port, arguments, filler, "192.0.2.3", 80);
  EXPECT_EQ(code, 0) << transportError();
  EXPECT_EQ(ruvo_pt_connections("snowflake"), 1);
}

}  // namespace
}  // namespace ruvo
