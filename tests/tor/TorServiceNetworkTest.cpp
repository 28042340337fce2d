// The Tor controller over the real Tor component and transport bridge on the world's private Tor
// network (the fixture "tor-network"). Each test is a process of its own, so each starts the
// process-wide component afresh.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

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
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "tor/FinishTask.hpp"
#include "tor/RelayInformation.hpp"
#include "tor/client/TorComponent.hpp"
#include "tor/service/TorService.hpp"
#include "tor/transports/SocketIo.hpp"
#include "tor/transports/ruvo_pt.h"
#include "world/World.hpp"

namespace ruvo {
namespace {

constexpr int kBootstrapLimitMs = 90000;

class TorServiceNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RUVO_REQUIRE_WORLD();
    QFile file(World::instance().dir() + "/tor/network.json");
    if (!file.open(QIODevice::ReadOnly)) {
      GTEST_SKIP() << "the private Tor network is not up (fixture tor-network)";
    }
    const QJsonObject network = QJsonDocument::fromJson(file.readAll()).object();
    std::vector<std::string> options;
    for (const auto& option : network["clientOptions"].toArray()) {
      options.push_back(option.toString().toStdString());
    }
    bridgeLine_ = network["bridge"].toObject()["line"].toString().toStdString();
    // Points the component at the private authorities (the app never does).
    TorComponent::global().setTestingOptions({options, false});
    root_ = std::filesystem::path(World::instance().dir().toStdString()) / "tor-service-tests" /
            std::to_string(::getpid());
    TorService::Environment environment;
    environment.applicationSupport = root_ / "support";
    environment.caches = root_ / "caches";
    service_ = std::make_unique<TorService>(std::move(environment));
    service_->onReady = [this](std::uint16_t port) { readyPorts_.push_back(port); };
  }

  void TearDown() override {
    service_.reset();
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }

  // Runs the main thread until the service is ready or failed, or the limit passes.
  void waitForOutcome() {
    QEventLoop loop;
    QObject::connect(service_.get(), &TorService::stateChanged, &loop, [&] {
      if (service_->state().isReady() || service_->state().isFailed()) loop.quit();
    });
    QTimer::singleShot(kBootstrapLimitMs, &loop, &QEventLoop::quit);
    if (!service_->state().isReady() && !service_->state().isFailed()) loop.exec();
  }

  // Fetches relay1's information document through the ready port with the run's password, the
  // way the relay pool's sessions go; returns the body or "error: " and the error.
  std::string fetchInformation(std::uint16_t port) {
    return fetchRelayInformation(port, "relay:1",
                                 QString::fromStdString(service_->proxyPassword()));
  }

  std::string bridgeLine_;
  std::filesystem::path root_;
  std::unique_ptr<TorService> service_;
  std::vector<std::uint16_t> readyPorts_;
};

TEST_F(TorServiceNetworkTest, ReachesReadyAndServesItsPasswordedPort) {
  service_->startWith(BridgeConfiguration{});
  waitForOutcome();
  ASSERT_TRUE(service_->state().isReady()) << service_->state().description();
  const auto port = std::get<TorService::State::Ready>(service_->state().value).port;
  EXPECT_EQ(readyPorts_, std::vector<std::uint16_t>{port});
  EXPECT_EQ(service_->route(), std::nullopt);
  const std::string body = fetchInformation(port);
  EXPECT_NE(body.find("\"name\""), std::string::npos) << body;
}

TEST_F(TorServiceNetworkTest, ReachesReadyThroughTheKeyedObfs4Bridge) {
  ASSERT_FALSE(bridgeLine_.empty());
  service_->startWith(BridgeConfiguration{"obfs4", {bridgeLine_}});
  waitForOutcome();
  ASSERT_TRUE(service_->state().isReady()) << service_->state().description();
  EXPECT_EQ(service_->route(), TorBridges::Route::ownBridges);
  EXPECT_GT(ruvo_pt_connections("obfs4"), 0);
  // The key file the transport was started with.
  EXPECT_TRUE(std::filesystem::exists(root_ / "support" / "Tor" / "transport-key"));
}

// A Snowflake attempt that cannot get through (its broker is out of reach here) leaves Tor stuck
// part way; the user's own obfs4 line entered then must still bootstrap.
TEST_F(TorServiceNetworkTest, OwnObfs4LineReachesReadyAfterAStuckSnowflakeAttempt) {
  ASSERT_FALSE(bridgeLine_.empty());
  service_->startWith(BridgeConfiguration{"snowflake", TorBridges::snowflakeBridges()});
  int highest = 0;
  {
    QEventLoop loop;
    QObject::connect(service_.get(), &TorService::stateChanged, &loop, [&] {
      if (const auto* starting =
              std::get_if<TorService::State::Starting>(&service_->state().value)) {
        highest = std::max(highest, starting->percent);
        if (highest >= 10) loop.quit();
      }
      if (service_->state().isFailed()) loop.quit();
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
  }
  // Stuck part way through the Snowflake bridge, its tor still sending progress events.
  ASSERT_TRUE(service_->state().isStarting()) << service_->state().description();
  ASSERT_GT(highest, 0);

  service_->startWith(BridgeConfiguration{"obfs4", {bridgeLine_}});
  waitForOutcome();
  ASSERT_TRUE(service_->state().isReady()) << service_->state().description();
  EXPECT_EQ(service_->route(), TorBridges::Route::ownBridges);
  EXPECT_GT(ruvo_pt_connections("obfs4"), 0);
}

// Takes nothing; returns the pid and name of each child process of this one, read from /proc.
std::map<int, std::string> children() {
  std::map<int, std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": the name may hold spaces, the last ")" ends it.
    const auto close = line.rfind(')');
    const auto open = line.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    int parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid()) found[std::stoi(name)] = line.substr(open + 1, close - open - 1);
  }
  return found;
}

bool accepts(std::uint16_t port) {
  try {
    ::close(socketio::connectLoopback(port));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

TEST_F(TorServiceNetworkTest, StopEndsTorAndItsTransportAndALaterStartBootstrapsAgain) {
  ASSERT_FALSE(bridgeLine_.empty());
  const BridgeConfiguration bridges{"obfs4", {bridgeLine_}};
  service_->startWith(bridges);
  waitForOutcome();
  ASSERT_TRUE(service_->state().isReady()) << service_->state().description();
  const auto port = std::get<TorService::State::Ready>(service_->state().value).port;
  // A started transport hands back its keyed port.
  const std::int32_t keyedPort =
      ruvo_pt_start("obfs4", (root_ / "unused").c_str(), service_->transportKey().c_str());
  ASSERT_GT(keyedPort, 0);
  const auto running = children();
  std::set<std::string> names;
  for (const auto& [pid, name] : running) names.insert(name);
  ASSERT_EQ(names, (std::set<std::string>{"obfs4proxy", "tor"}));

  ASSERT_TRUE(testing::finishWithin(service_->stop(), std::chrono::seconds(60)));
  EXPECT_EQ(service_->state(), TorService::State::off());
  for (const auto& [pid, name] : running) {
    // Reaped, not merely killed: no such process is left.
    EXPECT_NE(::kill(pid, 0), 0) << name << " " << pid << " still exists";
  }
  EXPECT_TRUE(children().empty());
  EXPECT_FALSE(accepts(port));
  EXPECT_FALSE(accepts(static_cast<std::uint16_t>(keyedPort)));

  readyPorts_.clear();
  service_->startWith(bridges);
  waitForOutcome();
  ASSERT_TRUE(service_->state().isReady()) << service_->state().description();
  const auto again = std::get<TorService::State::Ready>(service_->state().value).port;
  EXPECT_EQ(readyPorts_, std::vector<std::uint16_t>{again});
  const std::string body = fetchInformation(again);
  EXPECT_NE(body.find("\"name\""), std::string::npos) << body;
}

}  // namespace
}  // namespace ruvo
