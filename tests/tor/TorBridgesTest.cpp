#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tor/service/TorBridges.hpp"

namespace ruvo::test {
namespace {

using namespace std::chrono_literals;
using TorBridges::BridgeError;

const std::string fp = "0123456789ABCDEF0123456789ABCDEF01234567";
const std::string obfs4Line = "obfs4 192.0.2.10:443 " + fp + " cert=abc iat-mode=0";
const std::string snowflakeLine = "snowflake 192.0.2.3:80 " + fp + " url=https://broker.example/";

std::string describeParse(const std::string& text) {
  try {
    TorBridges::parse(text);
    return "ok";
  } catch (const BridgeError& error) {
    return error.description();
  }
}

TEST(TorBridges, EachFaultyLineGetsItsOwnText) {
  struct Case {
    std::string text;
    std::string description;
  };
  const std::vector<Case> cases = {
      {"obfs4 " + std::string(1500, 'a'), "Line 1: the line is too long."},
      {"obfs4\t192.0.2.10:443 " + fp + " cert=a",
       "Line 1: bridge lines contain only plain letters, digits and punctuation."},
      {"obfs4 192.0.2.10:443 " + fp + " cert=caf\u00e9",
       "Line 1: bridge lines contain only plain letters, digits and punctuation."},
      {"bridge", "Line 1: the line is empty."},
      {"\n\n  Bridge  ", "Line 3: the line is empty."},
      {"192.0.2.10:443 " + fp,
       "Line 1: only obfs4 and snowflake bridges work here; this one has no transport."},
      {"Meek_Lite 192.0.2.10:443 " + fp,
       "Line 1: \"Meek_Lite\" bridges aren't supported; use obfs4 or snowflake."},
      {"obfs4 192.0.2.10:443", "Line 1: a bridge line needs an address and a fingerprint."},
      {"obfs4 192.0.2.10:0 " + fp + " cert=a",
       "Line 1: \"192.0.2.10:0\" isn't an IP address with a port."},
      {"obfs4 192.0.2.10:65536 " + fp + " cert=a",
       "Line 1: \"192.0.2.10:65536\" isn't an IP address with a port."},
      {"obfs4 bridge.example:443 " + fp + " cert=a",
       "Line 1: \"bridge.example:443\" isn't an IP address with a port."},
      {"obfs4 2001:db8::1:443 " + fp + " cert=a",
       "Line 1: \"2001:db8::1:443\" isn't an IP address with a port."},
      {"obfs4 192.0.2.10:-443 " + fp + " cert=a",
       "Line 1: \"192.0.2.10:-443\" isn't an IP address with a port."},
      {"obfs4 192.0.2.10:443 " + fp.substr(1) + " cert=a",
       "Line 1: the fingerprint must be 40 hexadecimal digits."},
      {"obfs4 192.0.2.10:443 " + fp + "0 cert=a",
       "Line 1: the fingerprint must be 40 hexadecimal digits."},
      {"obfs4 192.0.2.10:443 G" + fp.substr(1) + " cert=a",
       "Line 1: the fingerprint must be 40 hexadecimal digits."},
      {"obfs4 192.0.2.10:443 " + fp + " cert", "Line 1: \"cert\" isn't a setting like key=value."},
      {"obfs4 192.0.2.10:443 " + fp + " =a", "Line 1: \"=a\" isn't a setting like key=value."},
      {"obfs4 192.0.2.10:443 " + fp + " cert=",
       "Line 1: \"cert=\" isn't a setting like key=value."},
      {"obfs4 192.0.2.10:443 " + fp + " url=x", "Line 1: \"url\" isn't one of the obfs4 settings."},
      {"snowflake 192.0.2.3:80 " + fp + " URL=x",
       "Line 1: \"URL\" isn't one of the snowflake settings."},
      {"obfs4 192.0.2.10:443 " + fp + " cert=a cert=b", "Line 1: \"cert\" appears twice."},
      {"obfs4 192.0.2.10:443 " + fp + " iat-mode=0",
       "Line 1: an obfs4 bridge needs its cert=\u2026 value."},
      // Whole-text faults.
      {"\n  \n# a comment\n", "Paste at least one bridge line."},
      {obfs4Line + "\n" + snowflakeLine,
       "All bridges must use the same kind: either obfs4 or snowflake."},
      {obfs4Line + "\r\n" + snowflakeLine,
       "Line 1: bridge lines contain only plain letters, digits and punctuation."},
      {"# first\n\n" + obfs4Line + "\nobfs4 192.0.2.11:443 " + fp,
       "Line 4: an obfs4 bridge needs its cert=\u2026 value."},
  };
  for (const auto& c : cases) EXPECT_EQ(describeParse(c.text), c.description) << c.text;
}

TEST(TorBridges, TooManyLinesFailBeforeAnyLineIsChecked) {
  std::string text = "not a bridge at all\n";
  for (int i = 0; i < 20; ++i) text += obfs4Line + "\n";
  try {
    TorBridges::parse(text);
    FAIL() << "21 lines must not parse";
  } catch (const BridgeError& error) {
    EXPECT_EQ(error, BridgeError::tooMany());
    EXPECT_EQ(error.description(), "Use at most 20 bridges.");
  }
}

TEST(TorBridges, GoodLinesAreNormalised) {
  const auto result = TorBridges::parse("# mine\n  Bridge   OBFS4 [2001:db8::1]:443  " + fp +
                                        " cert=A=b= iat-mode=1  \n\n" + "obfs4 192.0.2.10:+443 " +
                                        fp.substr(0, 20) + "abcdef0123456789abcd cert=x\n");
  EXPECT_EQ(result.transport, "obfs4");
  EXPECT_EQ(result.lines,
            (std::vector<std::string>{
                "obfs4 [2001:db8::1]:443 " + fp + " cert=A=b= iat-mode=1",
                "obfs4 192.0.2.10:+443 " + fp.substr(0, 20) + "abcdef0123456789abcd cert=x"}));
}

TEST(TorBridges, BuiltInLinesHaveTheirShapeAndPassTheChecker) {
  ASSERT_EQ(TorBridges::obfs4Bridges().size(), 5u);
  ASSERT_EQ(TorBridges::snowflakeBridges().size(), 2u);
  for (const auto& line : TorBridges::obfs4Bridges()) {
    EXPECT_EQ(TorBridges::checkLine(line, 1), line);
    const auto cert = line.find(" cert=");
    ASSERT_NE(cert, std::string::npos);
    EXPECT_EQ(line.find(' ', cert + 1) - (cert + 6), 70u) << line;
  }
  for (const auto& line : TorBridges::snowflakeBridges()) {
    EXPECT_EQ(TorBridges::checkLine(line, 1), line);
    EXPECT_NE(line.find(":80 "), std::string::npos);
    EXPECT_EQ(line.rfind("snowflake 192.0.2.", 0), 0u);
  }
}

TEST(TorBridges, RouteNamesOnlyTheExactBuiltInLists) {
  auto reversed = TorBridges::snowflakeBridges();
  std::reverse(reversed.begin(), reversed.end());
  EXPECT_EQ(TorBridges::route({}), std::nullopt);
  EXPECT_EQ(TorBridges::route(TorBridges::snowflakeBridges()), TorBridges::Route::snowflake);
  EXPECT_EQ(TorBridges::route(TorBridges::obfs4Bridges()), TorBridges::Route::obfs4);
  EXPECT_EQ(TorBridges::route(reversed), TorBridges::Route::ownBridges);
  EXPECT_EQ(TorBridges::route({obfs4Line}), TorBridges::Route::ownBridges);
}

TEST(TorBridges, ModesReadOnlyTheirExactRawText) {
  for (auto mode : TorBridges::allModes()) {
    EXPECT_EQ(TorBridges::modeFromRaw(TorBridges::rawValue(mode)), mode);
  }
  EXPECT_EQ(TorBridges::modeFromRaw("Snowflake"), std::nullopt);
}

TEST(TorBridgesEscalation, StuckTorClimbsToSnowflakeThenObfs4AndBack) {
  using Step = TorBridges::Escalation::Step;
  TorBridges::Escalation escalation;
  std::chrono::nanoseconds now = 1000s;
  auto poll = [&](int progress, bool online = true) {
    return escalation.observe(progress, online, now);
  };

  EXPECT_FALSE(poll(3));
  EXPECT_EQ(escalation.stuckSince, now);
  now += 59s;
  EXPECT_FALSE(poll(3));
  now += 1s;
  EXPECT_TRUE(poll(3));
  EXPECT_EQ(escalation, (TorBridges::Escalation{Step::snowflake, std::nullopt}));
  EXPECT_EQ(TorBridges::Escalation::configuration(Step::snowflake, TorBridges::builtInBridges()),
            (BridgeConfiguration{"snowflake", TorBridges::snowflakeBridges()}));

  // At a bridge step, anything short of ready counts as stuck.
  EXPECT_FALSE(poll(50));
  now += 180s;
  EXPECT_TRUE(poll(50));
  EXPECT_EQ(escalation.step, Step::obfs4);
  EXPECT_FALSE(poll(10));
  now += 300s;
  EXPECT_TRUE(poll(10));
  EXPECT_EQ(escalation.step, Step::snowflake);
}

TEST(TorBridgesEscalation, ProgressOfflineOrReadyClearTheStuckInstant) {
  using Step = TorBridges::Escalation::Step;
  struct Case {
    Step step;
    int progress;
    bool online;
  };
  for (const Case& c : {Case{Step::tor, 6, true}, Case{Step::tor, 3, false},
                        Case{Step::snowflake, 100, true}, Case{Step::obfs4, 40, false}}) {
    TorBridges::Escalation escalation{c.step, std::chrono::nanoseconds(5s)};
    EXPECT_FALSE(escalation.observe(c.progress, c.online, 10000s));
    EXPECT_EQ(escalation, (TorBridges::Escalation{c.step, std::nullopt}));
  }
}

// Sequences of progress and connectivity, polled every 0.5 s as the Tor service does; a step
// that moves is polled once more at the same instant, as the new step's first pass.
TEST(TorBridgesEscalation, StuckTimesFollowEachStep) {
  using Step = TorBridges::Escalation::Step;
  struct Phase {
    int progress;
    bool online;
    std::chrono::milliseconds lasting;
  };
  struct Case {
    const char* name;
    std::vector<Phase> phases;
    Step expected;
  };
  const std::vector<Case> cases = {
      {"plain Tor stuck below 6% for 59.5 s stays", {{5, true, 59500ms}}, Step::tor},
      {"plain Tor stuck below 6% for 60 s moves", {{5, true, 60s}}, Step::snowflake},
      {"plain Tor past 5% is left to finish", {{6, true, 10min}}, Step::tor},
      {"offline time is never stuck", {{0, false, 10min}}, Step::tor},
      {"back online starts a new stuck period",
       {{0, true, 30s}, {0, false, 1s}, {0, true, 59500ms}},
       Step::tor},
      {"a pass that is not stuck restarts the time",
       {{5, true, 50s}, {6, true, 1s}, {5, true, 59500ms}},
       Step::tor},
      {"snowflake stuck for 180 s moves to obfs4",
       {{5, true, 60s}, {99, true, 179500ms}, {99, true, 500ms}},
       Step::obfs4},
      {"snowflake at 99% still counts as stuck",
       {{5, true, 60s}, {99, true, 179500ms}},
       Step::snowflake},
      {"obfs4 stuck for 300 s goes back to snowflake",
       {{5, true, 60s}, {50, true, 180s}, {50, true, 300s}},
       Step::snowflake},
      {"obfs4 stuck just under 300 s stays",
       {{5, true, 60s}, {50, true, 180s}, {50, true, 299500ms}},
       Step::obfs4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TorBridges::Escalation escalation;
    std::chrono::nanoseconds now = 1000s;
    const auto poll = [&](const Phase& phase) {
      if (escalation.observe(phase.progress, phase.online, now)) {
        escalation.observe(phase.progress, phase.online, now);
      }
    };
    poll(c.phases.front());
    for (const Phase& phase : c.phases) {
      for (auto passed = 0ms; passed < phase.lasting; passed += 500ms) {
        now += 500ms;
        poll(phase);
      }
    }
    EXPECT_EQ(escalation.step, c.expected);
  }
}

}  // namespace
}  // namespace ruvo::test
