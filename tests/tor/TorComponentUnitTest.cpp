#include <gtest/gtest.h>

#include "tor/client/BridgeSetting.hpp"
#include "tor/client/TorClientRuntime.hpp"
#include "tor/client/TorConfig.hpp"
#include "tor/client/TorState.hpp"

namespace ruvo {
namespace {

TEST(BridgeSettingTest, SplitsTrimsAndDropsEmptyLines) {
  EXPECT_EQ(BridgeSetting::splitLines("  a b \r\n\r\n\t\nc\u00a0\r\n \u2003"),
            (std::vector<std::string>{"a b", "c"}));
  EXPECT_TRUE(BridgeSetting::splitLines(" \r\n\n").empty());
}

TEST(BridgeSettingTest, HashIgnoresOrderButNotContent) {
  const std::vector<std::string> lines = {"obfs4 1.2.3.4:443 cert=a", "obfs4 5.6.7.8:443 cert=b"};
  const auto h = BridgeSetting::hash(lines);
  EXPECT_EQ(BridgeSetting::hash({lines[1], lines[0]}), h);
  EXPECT_NE(BridgeSetting::hash({lines[0], "obfs4 5.6.7.8:443 cert=c"}), h);
  // FNV-1a of "\n" alone: a check of the constants.
  EXPECT_EQ(BridgeSetting::hash({""}), 0xaf63c74c8601c8ddULL);
}

TEST(BridgeSettingTest, BuildNamesTheFirstBadLineOrTransport) {
  struct Case {
    std::vector<std::string> lines;
    std::string transport;
    std::string errorPrefix;  // empty: accepted
  };
  const std::string fp = "0123456789ABCDEF0123456789ABCDEF01234567";
  const Case cases[] = {
      {{"obfs4 127.0.0.1:5000 " + fp + " cert=abc iat-mode=0"}, "obfs4", ""},
      {{"[2001:db8::1]:443"}, "obfs4", ""},
      {{"snowflake 192.0.2.3:80 " + fp + " fronts=a,b url=https://x/"}, "snowflake", ""},
      {{"obfs4 127.0.0.1:5000", "obfs4 nowhere"}, "obfs4", "Bridge line: "},
      {{"obfs4 127.0.0.1:70000"}, "obfs4", "Bridge line: "},
      {{"1.2.3.4:443 cert=x"}, "obfs4", "Bridge line: "},
      {{"obfs4 1.2.3.4:443 cert=" + std::string(520, 'a')}, "obfs4", "Bridge line: "},
      {{"obfs4 1.2.3.4:443 a=b\x01UseBridges 0"}, "obfs4", "Bridge line: "},
      {{"obfs4 1.2.3.4:443"}, "obfs-4", "Bridge transport: "},
  };
  for (const auto& c : cases) {
    const auto built = TorConfig::build(".", ".", BridgeSetting{c.lines, c.transport, 1});
    if (c.errorPrefix.empty()) {
      EXPECT_TRUE(std::holds_alternative<TorConfig>(built))
          << c.lines[0] << ": " << std::get<std::string>(built);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(built)) << c.lines.back();
      EXPECT_EQ(std::get<std::string>(built).rfind(c.errorPrefix, 0), 0U)
          << std::get<std::string>(built);
    }
  }
  EXPECT_TRUE(
      std::holds_alternative<std::string>(TorConfig::build("a\nDisableNetwork 0", ".", {})));
}

TEST(TorStateTest, ProgressOnlyRisesWithinZeroToNinetyNine) {
  TorState state;
  const auto launch = state.beginGeneration();
  state.raiseStatus(launch, 30);
  state.raiseStatus(launch, 20);
  EXPECT_EQ(state.status.load(), 30);
  state.status = 100;
  state.raiseStatus(launch, 99);
  EXPECT_EQ(state.status.load(), 100);
  state.status = -1;
  state.raiseStatus(launch, 50);
  EXPECT_EQ(state.status.load(), -1);
}

// The event thread of a launch that a relaunch superseded may be just past its own check when the
// relaunch resets the status: its percent (say a stuck bridge's 10), its ready or its "tor ended"
// must not land on the new launch.
TEST(TorStateTest, ASupersededLaunchPublishesNothingOverItsSuccessor) {
  TorState state;
  const auto old = state.beginGeneration();
  state.raiseStatus(old, 10);
  const auto next = state.beginGeneration();
  EXPECT_EQ(state.status.load(), 0);
  state.raiseStatus(old, 10);
  state.publishReady(old);
  state.publishFailure(old, "Tor couldn't connect: tor ended");
  EXPECT_EQ(state.status.load(), 0);
  EXPECT_EQ(state.lastError(), "");

  state.raiseStatus(next, 5);
  EXPECT_EQ(state.status.load(), 5);
  state.publishFailure(next, "Tor couldn't connect: tor ended");
  EXPECT_EQ(state.status.load(), -1);
  EXPECT_EQ(state.lastError(), "Tor couldn't connect: tor ended");
  // A stop moves the generation on as well: the last launch's ready comes too late.
  state.beginGeneration();
  state.publishReady(next);
  EXPECT_EQ(state.status.load(), 0);
}

TEST(TorStateTest, BootstrapEventsGiveTheirPercent) {
  const std::pair<std::string, std::optional<int>> cases[] = {
      {"STATUS_CLIENT NOTICE BOOTSTRAP PROGRESS=75 TAG=enough_dirinfo SUMMARY=\"x\"", 75},
      {"STATUS_CLIENT NOTICE CIRCUIT_ESTABLISHED", std::nullopt},
      // The last progress word after the first bootstrap word of a line counts.
      {"BOOTSTRAP PROGRESS=5 SUMMARY=\"PROGRESS=50\"", 50},
      {"PROGRESS=5 BOOTSTRAP", std::nullopt},
      {"BOOTSTRAP\nPROGRESS=5", std::nullopt},
      {"CIRCUIT\nNOTICE BOOTSTRAP PROGRESS=100", 100},
      {"NOTICE XBOOTSTRAP PROGRESS=5", std::nullopt},
      {"BOOTSTRAP XPROGRESS=5", std::nullopt},
      {"BOOTSTRAP PROGRESS=1000", std::nullopt},
      {"BOOTSTRAP PROGRESS=", std::nullopt},
      // A long event line is read without a recursion as deep as the line.
      {"BOOTSTRAP " + std::string(1'000'000, 'x') + " PROGRESS=80", 80},
  };
  for (const auto& [event, progress] : cases) {
    EXPECT_EQ(TorClientRuntime::bootstrapProgress(event), progress) << event.substr(0, 60);
  }
}

TEST(TorStateTest, LastErrorCopyRules) {
  TorState state;
  char buffer[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(state.copyLastError(buffer, 6), 0);
  EXPECT_EQ(buffer[0], '\0');
  state.setLastError("Tor couldn\xe2\x80\x99t");
  EXPECT_EQ(state.copyLastError(nullptr, 6), 14);
  EXPECT_EQ(state.copyLastError(buffer, -2), 14);
  EXPECT_EQ(state.copyLastError(buffer, 1), 0);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(state.copyLastError(buffer, 6), 5);
  EXPECT_STREQ(buffer, "Tor c");
}

}  // namespace
}  // namespace ruvo
