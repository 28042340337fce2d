// The Tor component with Debian's tor, networking disabled: nothing leaves the machine.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <thread>

#include "platform/tor/ChildProcess.hpp"
#include "platform/tor/TorControl.hpp"
#include "tor/client/TorComponent.hpp"
#include "tor/client/ruvo_tor.h"

namespace ruvo {
namespace {

const char* const kPassword = "a-password-of-32-bytes-for-tests";

std::string lastError() {
  std::string text(static_cast<std::size_t>(ruvo_tor_last_error(nullptr, 0)) + 1, '\0');
  text.resize(static_cast<std::size_t>(
      ruvo_tor_last_error(text.data(), static_cast<std::int32_t>(text.size()))));
  return text;
}

bool eventually(const std::function<bool()>& condition,
                std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool processGone(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() &&
         (line[close + 2] == 'Z' || line[close + 2] == 'X');
}

std::optional<TorComponent::ClientInfo> clientOfGeneration(std::uint64_t generation) {
  std::optional<TorComponent::ClientInfo> info;
  eventually([&] {
    info = TorComponent::global().clientInfo();
    return info && info->generation == generation;
  });
  if (info && info->generation != generation) info.reset();
  return info;
}

std::string getconf(const TorComponent::ClientInfo& info, const std::string& name) {
  auto control = TorControl::connect(info.controlPath, std::chrono::seconds(5));
  control->authenticate(info.cookiePath);
  const auto reply = control->command("GETCONF " + name);
  std::string out;
  for (const auto& line : reply.lines) out += (out.empty() ? "" : "|") + line;
  return out;
}

class TorProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ =
        std::filesystem::temp_directory_path() / ("ruvo-tor-test-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    TorComponent::global().setTestingOptions({{}, /*keepNetworkDisabled=*/true});
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::int32_t start() {
    return ruvo_tor_start((root_ / "Tor").c_str(), (root_ / "Cache").c_str(), kPassword);
  }

  std::filesystem::path root_;
};

TEST_F(TorProcessTest, NewBridgesRelaunchAFreshChildWithItsOwnFolders) {
  const auto port = start();
  ASSERT_GT(port, 0);
  const auto first = clientOfGeneration(1);
  ASSERT_TRUE(first) << lastError();
  EXPECT_EQ(getconf(*first, "DisableNetwork"), "DisableNetwork=1");
  EXPECT_EQ(start(), port);

  const std::string line =
      "obfs4 127.0.0.1:5000 0123456789ABCDEF0123456789ABCDEF01234567 cert=abc iat-mode=0";
  ASSERT_EQ(ruvo_tor_set_bridges((" " + line + " \r\n\r\n").c_str(), "obfs4", 4321), 0);
  EXPECT_EQ(ruvo_tor_progress(), 0);
  const auto second = clientOfGeneration(2);
  ASSERT_TRUE(second) << lastError();
  EXPECT_NE(second->pid, first->pid);
  EXPECT_TRUE(eventually([&] { return processGone(first->pid); }, std::chrono::seconds(6)));
  EXPECT_EQ(getconf(*second, "Bridge"), "Bridge=" + line);
  EXPECT_EQ(getconf(*second, "ClientTransportPlugin"),
            "ClientTransportPlugin=obfs4 socks5 127.0.0.1:4321");
  EXPECT_EQ(getconf(*second, "DisableNetwork"), "DisableNetwork=1");

  const std::string bridged =
      TorComponent::global().stateDirectoryFor(BridgeSetting{{line}, "obfs4", 4321});
  EXPECT_EQ(bridged.substr(bridged.size() - 23, 7), "-obfs4-");
  struct stat st {};
  ASSERT_EQ(::stat(bridged.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700U);
  ASSERT_EQ(::stat((root_ / "Cache-bridges").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700U);
}

TEST_F(TorProcessTest, RefusedSettingsGiveTheirTextsAndKeepTheRunningClient) {
  EXPECT_EQ(ruvo_tor_start((root_ / "Tor").c_str(), (root_ / "Cache").c_str(), "15-bytes-secret"),
            -4);
  EXPECT_EQ(ruvo_tor_progress(), -1);
  EXPECT_EQ(lastError(), "The Tor proxy password is too short.");
  ASSERT_GT(start(), 0);
  const auto first = clientOfGeneration(1);
  ASSERT_TRUE(first) << lastError();

  EXPECT_EQ(
      ruvo_tor_set_bridges("obfs4 127.0.0.1:5000 cert=a iat-mode=0\nobfs4 nowhere", "obfs4", 1),
      -1);
  EXPECT_EQ(lastError().rfind("Bridge line: ", 0), 0U) << lastError();
  EXPECT_EQ(ruvo_tor_set_bridges("obfs4 127.0.0.1:5000", "obfs4", 65536), -1);
  EXPECT_EQ(lastError(), "The bridge transport isn't running.");
  EXPECT_EQ(ruvo_tor_set_bridges(nullptr, "obfs4", 1), -1);
  EXPECT_EQ(TorComponent::global().clientInfo()->pid, first->pid);
  EXPECT_EQ(ruvo_tor_progress(), 0);
}

TEST_F(TorProcessTest, ConfigurationTorRefusesFailsClosed) {
  ASSERT_GT(start(), 0);
  ASSERT_TRUE(clientOfGeneration(1));
  // Our parser takes it, tor does not (no port 0 for a transport proxy): the launch fails and
  // the network stays off.
  ASSERT_EQ(ruvo_tor_set_bridges("obfs4 127.0.0.1:5000 cert=a iat-mode=0", "obfs4", 0), 0);
  ASSERT_TRUE(eventually([] { return ruvo_tor_progress() == -1; })) << lastError();
  EXPECT_EQ(lastError().rfind("Tor configuration: ", 0), 0U) << lastError();
}

// A relaunch asked for while the launch before it is still starting its tor must wait for that
// launch to end: two children side by side would share the bridged cache folder, which the newer
// one empties on start. A stand-in for tor on PATH holds a lock on the cache folder for as long as
// the real tor it becomes runs, and notes each start and any start that finds the lock held.
TEST_F(TorProcessTest, ARelaunchNeverRunsBesideALaunchStillStarting) {
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  std::filesystem::path real;
  for (std::size_t from = 0; real.empty() && from <= path.size();) {
    const std::size_t end = std::min(path.find(':', from), path.size());
    const auto candidate = std::filesystem::path(path.substr(from, end - from)) / "tor";
    if (end > from && ::access(candidate.c_str(), X_OK) == 0) real = candidate;
    from = end + 1;
  }
  ASSERT_FALSE(real.empty()) << "no tor on PATH";
  const auto bin = root_ / "bin";
  const auto log = root_ / "launches.log";
  std::filesystem::create_directories(bin);
  const std::string notes = " >>'" + log.string() + "'\n";
  std::ofstream(bin / "tor") << "#!/bin/sh\n"
                                "cache=$(sed -n 's/^CacheDirectory //p' \"$4\")\n"
                                "exec 9>>\"$cache.lock\"\n"
                                "flock -n 9 || echo \"overlap $cache\""
                             << notes << "echo \"start $cache\"" << notes << "exec '"
                             << real.string() << "' \"$@\"\n";
  std::filesystem::permissions(bin / "tor", std::filesystem::perms::owner_all);
  ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  struct RestorePath {
    std::string path;
    ~RestorePath() { ::setenv("PATH", path.c_str(), 1); }
  } restore{path};
  auto logged = [&] {
    std::ifstream in(log);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const std::string bridgedStart = "start " + (root_ / "Cache-bridges").string() + "\n";

  ASSERT_GT(start(), 0);
  ASSERT_TRUE(clientOfGeneration(1)) << lastError();
  const std::string line =
      "obfs4 127.0.0.1:5000 0123456789ABCDEF0123456789ABCDEF01234567 "
      "cert=abc iat-mode=";
  ASSERT_EQ(ruvo_tor_set_bridges((line + "0").c_str(), "obfs4", 4321), 0);
  // The second launch's tor is on its way up; the third launch comes before it is stored.
  ASSERT_TRUE(eventually([&] { return logged().find(bridgedStart) != std::string::npos; }))
      << logged();
  ASSERT_EQ(ruvo_tor_set_bridges((line + "1").c_str(), "obfs4", 4321), 0);
  const auto third = clientOfGeneration(3);
  ASSERT_TRUE(third) << lastError();
  EXPECT_EQ(getconf(*third, "Bridge"), "Bridge=" + line + "1");
  EXPECT_EQ(logged().find("overlap"), std::string::npos) << logged();
}

// Run only as a child of ChildDiesWithTheProcess: starts tor, prints its pid, waits to be killed.
TEST_F(TorProcessTest, DISABLED_HoldTorUntilKilled) {
  ASSERT_GT(start(), 0);
  const auto info = clientOfGeneration(1);
  ASSERT_TRUE(info);
  std::cout << "TORPID " << info->pid << std::endl;
  std::this_thread::sleep_for(std::chrono::seconds(60));
}

TEST_F(TorProcessTest, ChildDiesWithTheProcess) {
  ChildProcess::Options options;
  options.program = std::filesystem::read_symlink("/proc/self/exe");
  options.arguments = {"--gtest_also_run_disabled_tests",
                       "--gtest_filter=TorProcessTest.DISABLED_HoldTorUntilKilled"};
  options.pipeStdout = true;
  auto holder = ChildProcess::spawn(options);
  std::string output;
  int torPid = 0;
  ASSERT_TRUE(eventually([&] {
    char buffer[256];
    const auto n = ::read(holder->stdoutFd(), buffer, sizeof buffer);
    if (n > 0) output.append(buffer, static_cast<std::size_t>(n));
    const auto at = output.find("TORPID ");
    if (at == std::string::npos || output.find('\n', at) == std::string::npos)
      return n <= 0 && !holder->running();
    torPid = std::stoi(output.substr(at + 7));
    return true;
  }));
  ASSERT_GT(torPid, 0) << output;
  EXPECT_FALSE(processGone(torPid));
  ::kill(holder->pid(), SIGKILL);
  holder->waitFor(std::chrono::seconds(5));
  EXPECT_TRUE(eventually([&] { return processGone(torPid); }, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace ruvo
