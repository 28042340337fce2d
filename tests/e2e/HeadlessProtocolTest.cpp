// The driver's own contract: one answer per line, errors as {"error": ...}, and bad input never
// ends it. One process, no peer.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "e2e/HeadlessProcess.hpp"
#include "world/World.hpp"

namespace ruvo::test {
namespace {

using Json = nlohmann::json;

TEST(HeadlessProtocol, AnswersEveryLineAndKeepsGoingAfterBadInput) {
  RUVO_REQUIRE_WORLD();
  QTemporaryDir dir;
  HeadlessProcess ana("Ana", dir.path());
  ana.launch();

  struct Case {
    std::string line;
    std::string errorPart;
  };
  const std::vector<Case> cases = {
      {"this is not JSON", "bad JSON"},
      {R"({"cmd": "state", "x": 1e400})", "bad JSON"},
      {"[1, 2]", "JSON object"},
      {R"({"text": "no command"})", "cmd"},
      {R"({"cmd": "fly"})", "unknown command"},
      {R"({"cmd": "set", "key": "colour", "value": 1})", "unknown settings key"},
      {R"({"cmd": "set", "key": "retentionDays", "value": "seven"})", "integer"},
      {R"({"cmd": "set", "key": "sendReceipts", "value": 1})", "boolean"},
      {R"({"cmd": "set", "key": "relays", "value": ["wss://a.example", 3]})", "strings"},
      {R"({"cmd": "set", "key": "proxyMode", "value": "carrier pigeon"})", "mode"},
      {R"({"cmd": "send", "contact": "not an id", "text": "hi"})", "contact id"},
      {R"({"cmd": "send", "contact": "6F1C2D3E-0000-4000-8000-000000000001", "text": "hi"})",
       "no contact"},
      {R"({"cmd": "accept", "link": "ruvo://invite#AAAA", "name": "x"})", ""},
      {R"({"cmd": "timer", "contact": "6F1C2D3E-0000-4000-8000-000000000001"})", "seconds"},
      {R"({"cmd": "timer", "contact": "6F1C2D3E-0000-4000-8000-000000000001",)"
       R"( "seconds": 9223372036854775808})",
       "seconds"},
      {R"({"cmd": "wait", "for": {"weather": "fine"}})", "unknown condition"},
      {R"({"cmd": "wait", "for": {"outbox": 1}, "timeout": 0})", "timed out"},
      {R"({"cmd": "stop"})", "not running"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Json answer = ana.line(c.line);
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    EXPECT_NE(answer["error"].get<std::string>().find(c.errorPart), std::string::npos)
        << answer.dump();
  }

  // Blank lines are no commands; the next real one is answered as usual, and settings take
  // their rules (a relay list without a usable entry falls back to the defaults).
  ana.ok({{"cmd", "set"}, {"key", "displayName"}, {"value", "Ana"}});
  EXPECT_EQ(ana.line("\n{\"cmd\": \"set\", \"key\": \"retentionDays\", \"value\": 7}"),
            Json({{"ok", true}}));
  const Json state = ana.state();
  EXPECT_EQ(state["running"], false);
  EXPECT_EQ(state["contacts"], Json::array());
  EXPECT_EQ(state["messages"], Json::array());
  EXPECT_EQ(state["outbox"], 0);
  ana.quit();
}

}  // namespace
}  // namespace ruvo::test
