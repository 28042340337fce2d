// The Tor controller's rules over fake C functions and a virtual clock: the order of the C calls,
// starts that change nothing, the progress poller, the failure texts, the transport key, the stop,
// and the automatic escalation with its network watch.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/FolderModes.hpp"
#include "platform/VirtualClock.hpp"
#include "tor/FinishTask.hpp"
#include "tor/service/TorService.hpp"

namespace ruvo {

void PrintTo(const TorService::State& state, std::ostream* out) { *out << state.description(); }

namespace {

using namespace std::chrono_literals;
using Step = TorBridges::Escalation::Step;
using Path = platform::NetworkWatch::Path;

const std::vector<std::string> kSnowflakeLines = {"snowflake 192.0.2.3:80 AAAA url=https://a/",
                                                  "snowflake 192.0.2.4:80 BBBB url=https://b/"};
const std::vector<std::string> kObfs4Lines = {"obfs4 192.0.2.5:443 CCCC cert=x iat-mode=0"};

std::int32_t copyError(const std::string& error, char* buffer, std::int32_t length) {
  if (error.empty() || length <= 0) return 0;
  const auto copied = std::min<std::size_t>(error.size(), static_cast<std::size_t>(length) - 1);
  std::copy_n(error.data(), copied, buffer);
  buffer[copied] = '\0';
  return static_cast<std::int32_t>(copied);
}

// The stops run on a worker thread: they keep a journal of their own. A held journal keeps them
// waiting until it is released, so that a test can act while a stop is surely under way (a stop
// that ends at once is over before the test's next line).
struct StopJournal {
  std::mutex mutex;
  std::condition_variable released;
  bool held = false;
  std::vector<std::string> calls;
  void add(std::string call) {
    std::unique_lock lock(mutex);
    released.wait(lock, [this] { return !held; });
    calls.push_back(std::move(call));
  }
  void hold() {
    std::lock_guard lock(mutex);
    held = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      held = false;
    }
    released.notify_all();
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(calls, {});
  }
};

// The Tor component and transport bridge as the controller sees them: results to give, and a
// journal of the calls made.
struct FakeTor {
  std::vector<std::string> calls;
  std::int32_t ptStartResult = 7001;
  std::int32_t setBridgesResult = 0;
  std::int32_t torStartResult = 9150;
  std::int32_t progress = 0;
  int progressReads = 0;
  std::string torError;
  std::string ptError;
  std::string lastLines;
  std::string lastPassword;
  std::string lastKey;
  std::shared_ptr<StopJournal> stops = std::make_shared<StopJournal>();

  TorFunctions functions() {
    TorFunctions f;
    f.ptStart = [this](const char* transport, const char* dir, const char* key) {
      calls.push_back(std::string("pt_start ") + transport + " " +
                      std::filesystem::path(dir).filename().string());
      lastKey = key;
      return ptStartResult;
    };
    f.ptLastError = [this](char* buffer, std::int32_t length) {
      return copyError(ptError, buffer, length);
    };
    f.torSetBridges = [this](const char* lines, const char* transport, std::int32_t port) {
      calls.push_back(std::string("set_bridges ") + transport + " " + std::to_string(port));
      lastLines = lines;
      return setBridgesResult;
    };
    f.torStart = [this](const char* stateDir, const char* cacheDir, const char* password) {
      calls.push_back("tor_start");
      EXPECT_TRUE(std::string(stateDir).ends_with("/Tor/state")) << stateDir;
      EXPECT_TRUE(std::string(cacheDir).ends_with("/Tor")) << cacheDir;
      lastPassword = password;
      return torStartResult;
    };
    f.torProgress = [this] {
      ++progressReads;
      return progress;
    };
    f.torLastError = [this](char* buffer, std::int32_t length) {
      return copyError(torError, buffer, length);
    };
    f.torStop = [stops = stops] {
      stops->add("tor_stop");
      return 0;
    };
    f.ptStop = [stops = stops] {
      stops->add("pt_stop");
      return 0;
    };
    return f;
  }
};

// The network watch as the controller sees it: the test delivers paths to the live watch.
struct FakeWatch {
  platform::NetworkWatch::Handler handler;
  std::weak_ptr<void> token;
  int made = 0;
  bool running() const { return !token.expired(); }
};

Path pathOn(std::vector<std::string> interfaces, std::vector<std::string> gateways) {
  return Path{true, std::move(interfaces), std::move(gateways)};
}

class TorServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    root_ = folder_.path().toStdString();
    service_ = makeService();
  }

  std::unique_ptr<TorService> makeService() {
    TorService::Environment environment;
    environment.functions = tor_.functions();
    environment.clock = &clock_;
    environment.applicationSupport = root_ / "support";
    environment.caches = root_ / "caches";
    environment.builtInBridges = {kSnowflakeLines, kObfs4Lines};
    environment.process = process_;
    environment.watchNetwork = [this](platform::NetworkWatch::Handler handler) {
      auto token = std::make_shared<int>(0);
      watch_.handler = std::move(handler);
      watch_.token = token;
      ++watch_.made;
      return std::shared_ptr<void>(token);
    };
    environment.noteTor = [this](const TorService::State&,
                                 const std::optional<TorBridges::Route>&) { ++notes_; };
    auto service = std::make_unique<TorService>(std::move(environment));
    service->onReady = [this](std::uint16_t port) { readyPorts_.push_back(port); };
    return service;
  }

  // Runs the passes that are due now (a new poller's first pass comes on the next turn).
  void settle() { clock_.advance(0ms); }
  void deliver(const Path& path) {
    ASSERT_TRUE(watch_.handler);
    watch_.handler(path);
    QCoreApplication::processEvents();
  }
  std::vector<std::string> takeCalls() { return std::exchange(tor_.calls, {}); }
  Step step() const { return service_->escalation().value().step; }

  QTemporaryDir folder_;
  std::filesystem::path root_;
  platform::VirtualClock clock_;
  FakeTor tor_;
  FakeWatch watch_;
  int notes_ = 0;
  std::vector<std::uint16_t> readyPorts_;
  std::shared_ptr<TorService::ProcessValues> process_ =
      std::make_shared<TorService::ProcessValues>();
  std::unique_ptr<TorService> service_;
};

TEST_F(TorServiceTest, StartRunsTransportThenBridgesThenTorWithKeyedLines) {
  service_->start(BridgeConfiguration{"obfs4", {"obfs4 192.0.2.9:1 X", "obfs4 192.0.2.9:2 Y"}});
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"pt_start obfs4 transports",
                                                   "set_bridges obfs4 7001", "tor_start"}));
  const auto key = service_->transportKey();
  EXPECT_EQ(tor_.lastKey, key);
  EXPECT_EQ(tor_.lastLines,
            "obfs4 192.0.2.9:1 X ruvo-key=" + key + "\nobfs4 192.0.2.9:2 Y ruvo-key=" + key);
  // The applied configuration keeps the lines as given.
  EXPECT_EQ(process_->applied->lines,
            (std::vector<std::string>{"obfs4 192.0.2.9:1 X", "obfs4 192.0.2.9:2 Y"}));
  EXPECT_EQ(service_->route(), TorBridges::Route::ownBridges);
  EXPECT_EQ(service_->state(), TorService::State::starting(0));
  EXPECT_EQ(service_->port(), 9150);
  // The password of this run: 48 lowercase hexadecimal characters, the same every time.
  EXPECT_EQ(tor_.lastPassword, service_->proxyPassword());
  EXPECT_EQ(tor_.lastPassword.size(), 48u);
  EXPECT_TRUE(std::all_of(tor_.lastPassword.begin(), tor_.lastPassword.end(),
                          [](char c) { return std::isxdigit(c) && !std::isupper(c); }));
  EXPECT_GE(notes_, 2);
}

TEST_F(TorServiceTest, EmptyConfigurationSkipsTheTransportAndClearsBridges) {
  service_->start();
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"set_bridges  0", "tor_start"}));
  EXPECT_EQ(tor_.lastLines, "");
  EXPECT_EQ(service_->route(), std::nullopt);
}

TEST_F(TorServiceTest, SameConfigurationWhileStartingOrReadyCallsNothing) {
  const BridgeConfiguration bridges{"snowflake", kSnowflakeLines};
  service_->start(bridges);
  settle();
  takeCalls();
  for (const int progress : {40, 100}) {
    tor_.progress = progress;
    clock_.advance(500ms);
    service_->start(bridges);
    service_->start();  // none given: the applied one
    EXPECT_EQ(takeCalls(), std::vector<std::string>{}) << "at " << progress << "%";
  }
  EXPECT_EQ(service_->state(), TorService::State::ready(9150));
  // Another configuration while ready launches again.
  service_->start(BridgeConfiguration{});
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"set_bridges  0", "tor_start"}));
  EXPECT_EQ(service_->state(), TorService::State::starting(0));
}

TEST_F(TorServiceTest, FromOffWithTheAppliedConfigurationOnlyLaunches) {
  service_->start();
  takeCalls();
  // A second service in the same process finds the configuration applied already.
  auto second = makeService();
  second->start();
  EXPECT_EQ(takeCalls(), std::vector<std::string>{"tor_start"});
}

TEST_F(TorServiceTest, FromFailedTheSameConfigurationIsAppliedAgain) {
  tor_.torStartResult = 0;  // zero is no port
  service_->start();
  EXPECT_EQ(service_->state(), TorService::State::failed("Tor couldn't start."));
  takeCalls();
  tor_.torStartResult = 9150;
  service_->start();
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"set_bridges  0", "tor_start"}));
  EXPECT_EQ(service_->state(), TorService::State::starting(0));
}

TEST_F(TorServiceTest, FailuresShowTheComponentsTextOrTheFixedOne) {
  struct Case {
    const char* name;
    std::function<void(FakeTor&)> arrange;
    std::vector<std::string> lines;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"transport, no text", [](FakeTor& t) { t.ptStartResult = -1; }, kObfs4Lines,
       "The bridge transport couldn't start."},
      {"transport, its text",
       [](FakeTor& t) {
         t.ptStartResult = 0;
         t.ptError = "obfs4proxy: not found";
       },
       kObfs4Lines, "obfs4proxy: not found"},
      {"bridges refused", [](FakeTor& t) { t.setBridgesResult = -1; }, kObfs4Lines,
       "Tor couldn't use these bridges."},
      {"bridges refused, text",
       [](FakeTor& t) {
         t.setBridgesResult = 1;
         t.torError = "Bridge line refused";
       },
       {},
       "Bridge line refused"},
      {"tor start", [](FakeTor& t) { t.torStartResult = -2; }, {}, "Tor couldn't start."},
      {"bootstrap", [](FakeTor& t) { t.progress = -1; }, {}, "Tor couldn't connect."},
      {"bootstrap, text",
       [](FakeTor& t) {
         t.progress = -1;
         t.torError = "tor exited";
       },
       {},
       "tor exited"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tor_ = FakeTor{};
    process_ = std::make_shared<TorService::ProcessValues>();
    service_ = makeService();
    c.arrange(tor_);
    service_->start(BridgeConfiguration{c.lines.empty() ? "" : "obfs4", c.lines});
    clock_.advance(1s);
    EXPECT_EQ(service_->state(), TorService::State::failed(c.expected));
  }
}

TEST_F(TorServiceTest, RefusedBridgesKeepTheAppliedConfigurationAndRoute) {
  service_->start(BridgeConfiguration{"snowflake", kSnowflakeLines});
  tor_.setBridgesResult = -1;
  service_->start(BridgeConfiguration{"obfs4", kObfs4Lines});
  EXPECT_TRUE(service_->state().isFailed());
  EXPECT_EQ(service_->route(), TorBridges::Route::snowflake);
  EXPECT_EQ(process_->applied->transport, "snowflake");
}

TEST_F(TorServiceTest, PollerShowsProgressAndReadyOnlyAtOneHundred) {
  service_->start();
  EXPECT_EQ(tor_.progressReads, 0);  // the first pass comes after the start returns
  tor_.progress = 99;
  settle();
  EXPECT_EQ(service_->state(), TorService::State::starting(99));
  clock_.advance(499ms);
  EXPECT_EQ(tor_.progressReads, 1);
  tor_.progress = 100;
  clock_.advance(1ms);
  EXPECT_EQ(service_->state(), TorService::State::ready(9150));
  EXPECT_EQ(readyPorts_, std::vector<std::uint16_t>{9150});
  // After ready no poller runs.
  clock_.advance(10s);
  EXPECT_EQ(tor_.progressReads, 2);
  EXPECT_EQ(clock_.pendingSleeps(), 0u);
}

TEST_F(TorServiceTest, MayBeBlockedOnlyAfterSixtySecondsWithoutBridges) {
  tor_.progress = 10;
  service_->start();
  clock_.advance(60s);
  EXPECT_FALSE(service_->mayBeBlocked());  // exactly 60 s is not more than 60 s
  clock_.advance(500ms);
  EXPECT_TRUE(service_->mayBeBlocked());
  tor_.progress = 100;
  clock_.advance(500ms);
  EXPECT_FALSE(service_->mayBeBlocked());

  service_->start(BridgeConfiguration{"snowflake", kSnowflakeLines});
  tor_.progress = 10;
  clock_.advance(10min);
  EXPECT_FALSE(service_->mayBeBlocked());
}

TEST_F(TorServiceTest, ANewPollerClearsMayBeBlocked) {
  tor_.progress = 3;
  service_->start();
  clock_.advance(61s);
  ASSERT_TRUE(service_->mayBeBlocked());
  service_->start(BridgeConfiguration{"obfs4", kObfs4Lines});
  EXPECT_FALSE(service_->mayBeBlocked());
}

// An earlier poller must not turn a refused change back into progress.
TEST_F(TorServiceTest, FailureEndsTheRunningPoller) {
  tor_.progress = 30;
  service_->start();
  clock_.advance(1s);
  tor_.ptStartResult = -1;
  service_->start(BridgeConfiguration{"obfs4", kObfs4Lines});
  ASSERT_TRUE(service_->state().isFailed());
  const int reads = tor_.progressReads;
  tor_.progress = 100;
  clock_.advance(5s);
  EXPECT_EQ(service_->state(), TorService::State::failed("The bridge transport couldn't start."));
  EXPECT_EQ(tor_.progressReads, reads);
  EXPECT_TRUE(readyPorts_.empty());
}

TEST_F(TorServiceTest, DroppedServiceStopsPolling) {
  service_->start();
  settle();
  service_.reset();
  const int reads = tor_.progressReads;
  clock_.advance(5s);
  EXPECT_EQ(tor_.progressReads, reads);
  EXPECT_EQ(clock_.pendingSleeps(), 0u);
}

TEST_F(TorServiceTest, StopEndsTheRunAtOnceAndTheNextStartBeginsAfresh) {
  const BridgeConfiguration bridges{"obfs4", kObfs4Lines};
  service_->start(bridges);
  tor_.progress = 40;
  settle();
  ASSERT_EQ(service_->state(), TorService::State::starting(40));
  takeCalls();

  auto stopping = service_->stop();
  EXPECT_EQ(service_->state(), TorService::State::off());
  EXPECT_EQ(service_->route(), std::nullopt);
  EXPECT_EQ(service_->port(), std::nullopt);
  EXPECT_EQ(clock_.pendingSleeps(), 0u);
  ASSERT_TRUE(testing::finishWithin(std::move(stopping), 10s));
  // Tor first: it uses the transports.
  EXPECT_EQ(tor_.stops->take(), (std::vector<std::string>{"tor_stop", "pt_stop"}));

  // Nothing of the stopped run reads progress or calls back.
  const int reads = tor_.progressReads;
  tor_.progress = 100;
  clock_.advance(10s);
  EXPECT_EQ(tor_.progressReads, reads);
  EXPECT_TRUE(readyPorts_.empty());
  EXPECT_EQ(service_->state(), TorService::State::off());

  // The transports went with Tor: the same configuration is applied anew.
  service_->start(bridges);
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"pt_start obfs4 transports",
                                                   "set_bridges obfs4 7001", "tor_start"}));
  settle();
  EXPECT_EQ(service_->state(), TorService::State::ready(9150));
  EXPECT_EQ(readyPorts_, std::vector<std::uint16_t>{9150});
}

TEST_F(TorServiceTest, StopEndsTheAutomaticModeAndItsWatch) {
  tor_.progress = 2;
  service_->applyBridgeMode();
  deliver(pathOn({"wlan0"}, {"192.168.1.1"}));
  clock_.advance(60s);
  ASSERT_EQ(step(), Step::snowflake);
  auto handler = watch_.handler;

  auto stopping = service_->stop();
  EXPECT_EQ(service_->escalation(), std::nullopt);
  EXPECT_FALSE(watch_.running());
  ASSERT_TRUE(testing::finishWithin(std::move(stopping), 10s));
  takeCalls();
  clock_.advance(10min);
  handler(pathOn({"eth0"}, {"10.0.0.1"}));
  QCoreApplication::processEvents();
  EXPECT_EQ(takeCalls(), std::vector<std::string>{});
  EXPECT_EQ(service_->state(), TorService::State::off());

  service_->applyBridgeMode();
  EXPECT_EQ(step(), Step::tor);
  EXPECT_EQ(watch_.made, 2);
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"set_bridges  0", "tor_start"}));
}

// The C functions never run beside the stop's.
TEST_F(TorServiceTest, AStartDuringAStopWaitsForItAndALaterStopDropsIt) {
  service_->start();
  takeCalls();
  tor_.stops->hold();
  auto stopping = service_->stop();
  service_->startWith(BridgeConfiguration{"snowflake", kSnowflakeLines});
  EXPECT_EQ(takeCalls(), std::vector<std::string>{});
  EXPECT_EQ(service_->state(), TorService::State::off());
  tor_.stops->release();
  ASSERT_TRUE(testing::finishWithin(std::move(stopping), 10s));
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"pt_start snowflake transports",
                                                   "set_bridges snowflake 7001", "tor_start"}));
  EXPECT_EQ(service_->state(), TorService::State::starting(0));

  tor_.stops->hold();
  auto first = service_->stop();
  service_->start();
  auto second = service_->stop();
  tor_.stops->release();
  ASSERT_TRUE(testing::finishWithin(std::move(first), 10s));
  ASSERT_TRUE(testing::finishWithin(std::move(second), 10s));
  EXPECT_EQ(takeCalls(), std::vector<std::string>{});
  EXPECT_EQ(service_->state(), TorService::State::off());

  // A service gone before its stop ends is left alone.
  auto orphaned = service_->stop();
  service_.reset();
  EXPECT_TRUE(testing::finishWithin(std::move(orphaned), 10s));
}

TEST(TorServiceLastError, ReadsTheTextOrNothing) {
  const auto fixed = [](std::string text) {
    return [text](char* buffer, std::int32_t length) { return copyError(text, buffer, length); };
  };
  EXPECT_EQ(TorService::readLastError(fixed("")), std::nullopt);
  EXPECT_EQ(TorService::readLastError([](char*, std::int32_t) { return -1; }), std::nullopt);
  EXPECT_EQ(TorService::readLastError(fixed("caf\xc3\xa9")), "caf\xc3\xa9");
  EXPECT_EQ(TorService::readLastError(fixed("a\xff"
                                            "b\xc3")),
            "a\xef\xbf\xbd"
            "b\xef\xbf\xbd");
  // A long error is cut to the buffer (511 bytes and the NUL).
  EXPECT_EQ(TorService::readLastError(fixed(std::string(2000, 'e')))->size(), 511u);
  // A function that claims more than the buffer holds is read only up to the buffer.
  EXPECT_EQ(TorService::readLastError([](char* buffer, std::int32_t length) {
              std::fill_n(buffer, length, 'x');
              return 100000;
            })->size(),
            512u);
}

class TransportKeyTest : public TorServiceTest {
 protected:
  std::filesystem::path keyFile() const { return root_ / "support" / "Tor" / "transport-key"; }
  void writeKeyFile(const std::string& text) {
    std::filesystem::create_directories(keyFile().parent_path());
    std::ofstream(keyFile(), std::ios::binary) << text;
  }
  std::string readKeyFile() const {
    std::ifstream in(keyFile(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(TransportKeyTest, AWellFormedKeyFileIsUsedAsItIs) {
  const std::string stored = "0123456789ABCDEFabcdef0123456789abcdef0123456789";
  writeKeyFile(stored);
  EXPECT_EQ(service_->transportKey(), stored);
  // The key holds for the process, whatever happens to the file afterwards.
  writeKeyFile(std::string(48, 'f'));
  EXPECT_EQ(service_->transportKey(), stored);
}

TEST_F(TransportKeyTest, AnythingElseIsReplacedByANewPrivateKey) {
  const std::string valid(48, 'a');
  for (const std::string& bad :
       {valid + "\n", std::string(47, 'a'), std::string(47, 'a') + "g", std::string()}) {
    SCOPED_TRACE(bad);
    process_ = std::make_shared<TorService::ProcessValues>();
    service_ = makeService();
    writeKeyFile(bad);
    const auto key = service_->transportKey();
    EXPECT_EQ(key.size(), 48u);
    EXPECT_NE(key, valid);
    EXPECT_EQ(readKeyFile(), key);
    struct stat info {};
    ASSERT_EQ(::stat(keyFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  // No file and no folder: both are made, the folder kept to its owner.
  const test::ScopedUmask umask(022);
  std::filesystem::remove_all(keyFile().parent_path());
  process_ = std::make_shared<TorService::ProcessValues>();
  service_ = makeService();
  EXPECT_EQ(readKeyFile(), "");
  const auto key = service_->transportKey();
  EXPECT_EQ(readKeyFile(), key);
  EXPECT_EQ(test::permissionsOf(keyFile().parent_path()), 0700u);
}

// The stuck rule itself is TorBridges::Escalation's; the service feeds it each pass's progress
// and whether the path is online, and ends with its poller.
TEST_F(TorServiceTest, EscalationCountsOnlineStuckTimeUntilReady) {
  service_->networkChanged(false, std::nullopt);
  tor_.progress = 0;
  service_->applyBridgeMode();
  clock_.advance(10min);
  EXPECT_EQ(step(), Step::tor);
  EXPECT_EQ(service_->escalation()->stuckSince, std::nullopt);

  // Online again: the first stuck pass, half a second later, starts the stuck time.
  service_->networkChanged(true, "eth0|192.0.2.1");
  clock_.advance(60s);
  EXPECT_EQ(step(), Step::tor);
  clock_.advance(500ms);
  EXPECT_EQ(step(), Step::snowflake);

  // Ready at a bridge step: the poller ends, and with it the escalation's clock.
  tor_.progress = 100;
  clock_.advance(500ms);
  ASSERT_TRUE(service_->state().isReady());
  tor_.progress = 3;
  clock_.advance(1h);
  EXPECT_EQ(step(), Step::snowflake);
}

TEST_F(TorServiceTest, EscalationStartsEachStepsConfiguration) {
  tor_.progress = 2;
  service_->applyBridgeMode();
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"set_bridges  0", "tor_start"}));
  EXPECT_EQ(service_->escalation(), (TorBridges::Escalation{Step::tor, std::nullopt}));
  settle();
  // The stuck instant is the first stuck pass.
  EXPECT_EQ(service_->escalation()->stuckSince, clock_.continuousNow());
  clock_.advance(60s);
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"pt_start snowflake transports",
                                                   "set_bridges snowflake 7001", "tor_start"}));
  // The new step's poller has made its first pass, stuck, at the same instant.
  EXPECT_EQ(service_->escalation(),
            (TorBridges::Escalation{Step::snowflake, clock_.continuousNow()}));
  EXPECT_EQ(service_->route(), TorBridges::Route::snowflake);
  clock_.advance(180s);
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"pt_start obfs4 transports",
                                                   "set_bridges obfs4 7001", "tor_start"}));
  EXPECT_EQ(service_->route(), TorBridges::Route::obfs4);
}

TEST_F(TorServiceTest, ReapplyingTheAutomaticModeKeepsTheStep) {
  tor_.progress = 2;
  service_->applyBridgeMode();
  clock_.advance(60s);
  ASSERT_EQ(step(), Step::snowflake);
  takeCalls();
  service_->applyBridgeMode();
  EXPECT_EQ(takeCalls(), std::vector<std::string>{});
  EXPECT_EQ(step(), Step::snowflake);
  EXPECT_EQ(watch_.made, 1);
}

TEST_F(TorServiceTest, FixedModeDropsTheEscalationAndTheWatch) {
  service_->applyBridgeMode();
  ASSERT_TRUE(watch_.running());
  service_->startWith(BridgeConfiguration{"obfs4", kObfs4Lines});
  EXPECT_EQ(service_->escalation(), std::nullopt);
  EXPECT_FALSE(watch_.running());
  tor_.progress = 1;
  clock_.advance(30min);
  EXPECT_EQ(takeCalls().size(), 5u);  // the two starts only
  service_->applyBridgeMode();
  EXPECT_EQ(step(), Step::tor);
  EXPECT_TRUE(watch_.running());
  EXPECT_EQ(watch_.made, 2);
}

TEST_F(TorServiceTest, ANewNetworkSendsABridgeStepBackToPlainTor) {
  tor_.progress = 2;
  service_->applyBridgeMode();
  deliver(pathOn({"wlan0"}, {"192.168.1.1"}));  // the first path only records the network
  EXPECT_EQ(step(), Step::tor);
  clock_.advance(60s);
  ASSERT_EQ(step(), Step::snowflake);
  takeCalls();

  // The same network after an offline spell changes nothing.
  deliver(Path{});
  deliver(pathOn({"wlan0"}, {"192.168.1.1"}));
  EXPECT_EQ(step(), Step::snowflake);
  EXPECT_EQ(takeCalls(), std::vector<std::string>{});

  deliver(pathOn({"eth0"}, {"10.0.0.1"}));
  EXPECT_EQ(service_->escalation(), (TorBridges::Escalation{Step::tor, std::nullopt}));
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"set_bridges  0", "tor_start"}));

  // At plain Tor a new network is only recorded.
  deliver(pathOn({"wwan0"}, {"10.9.0.1"}));
  EXPECT_EQ(takeCalls(), std::vector<std::string>{});
}

TEST_F(TorServiceTest, PathUpdatesAfterTheServiceIsGoneAreIgnored) {
  service_->applyBridgeMode();
  auto handler = watch_.handler;
  service_.reset();
  handler(pathOn({"eth1"}, {"10.1.1.1"}));
  QCoreApplication::processEvents();
  SUCCEED();
}

// A transport that won't start must not hold the automatic mode at its step for ever.
TEST_F(TorServiceTest, AFailedStartAtABridgeStepCountsAsStuck) {
  tor_.progress = 2;
  service_->applyBridgeMode();
  tor_.ptStartResult = -1;
  clock_.advance(60s);
  ASSERT_EQ(step(), Step::snowflake);
  EXPECT_EQ(service_->state(), TorService::State::failed("The bridge transport couldn't start."));
  clock_.advance(179500ms);
  EXPECT_EQ(step(), Step::snowflake);
  EXPECT_TRUE(service_->state().isFailed());
  takeCalls();
  tor_.ptStartResult = 7001;
  clock_.advance(500ms);
  EXPECT_EQ(step(), Step::obfs4);
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"pt_start obfs4 transports",
                                                   "set_bridges obfs4 7001", "tor_start"}));
  EXPECT_TRUE(service_->state().isStarting());
}

TEST_F(TorServiceTest, AFailedStartAtPlainTorWaitsForTheNextStart) {
  tor_.torStartResult = -1;
  service_->applyBridgeMode();
  clock_.advance(10min);
  EXPECT_EQ(step(), Step::tor);
  EXPECT_EQ(clock_.pendingSleeps(), 0u);
}

TEST(TorServiceNetworkIdentity, JoinsInterfacesAndSortedGateways) {
  EXPECT_EQ(TorService::networkIdentity(Path{}), std::nullopt);
  EXPECT_EQ(TorService::networkIdentity(pathOn({"wlan0", "eth0"}, {"fe80::1", "192.168.1.1"})),
            "wlan0,eth0|192.168.1.1,fe80::1");
  EXPECT_EQ(TorService::networkIdentity(pathOn({}, {})), "|");
}

}  // namespace
}  // namespace ruvo
