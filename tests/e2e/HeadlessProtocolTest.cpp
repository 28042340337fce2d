// The driver's own contract: one answer per line, errors as {"error": ...}, and bad input never
// ends it. One process, no peer.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <map>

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

// Takes a folder; returns every file below it with its size and modification time.
std::map<QString, std::pair<qint64, QDateTime>> filesBelow(const QString& folder) {
  std::map<QString, std::pair<qint64, QDateTime>> files;
  QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QFileInfo info(it.next());
    files[info.filePath()] = {info.size(), info.lastModified()};
  }
  return files;
}

// Two processes on one data folder would drop each other's chats: the second is refused before
// it touches the vault or the store, and the first goes on.
TEST(HeadlessProtocol, ASecondProcessOnTheSameDataFolderIsRefusedAndTouchesNothing) {
  RUVO_REQUIRE_WORLD();
  QTemporaryDir dir;
  HeadlessProcess ana("Ana", dir.path());
  ana.begin("Ana", Json::object());
  ana.ok({{"cmd", "invite"}, {"name", "Bo"}});
  ana.ok({{"cmd", "stop"}});
  const QString data = dir.path() + QStringLiteral("/data");
  // The store writes a moment after the last change: wait until the files stay as they are.
  auto before = filesBelow(data);
  QElapsedTimer settling;
  settling.start();
  for (;;) {
    QThread::msleep(1500);
    auto now = filesBelow(data);
    if (now == before) break;
    ASSERT_LT(settling.elapsed(), 30000) << "the data folder never settled";
    before = std::move(now);
  }
  ASSERT_FALSE(before.empty());

  QProcess second;
  second.setProcessChannelMode(QProcess::SeparateChannels);
  second.start(QStringLiteral(RUVO_KEYRING_WRAPPER),
               {dir.path() + QStringLiteral("/home"), QStringLiteral(RUVO_HEADLESS_PATH),
                QStringLiteral("--data"), data});
  ASSERT_TRUE(second.waitForStarted());
  second.write("{\"cmd\": \"start\"}\n");
  ASSERT_TRUE(second.waitForFinished(30000));
  EXPECT_NE(second.exitCode(), 0);
  EXPECT_TRUE(second.readAllStandardOutput().isEmpty()) << "it answered a command";
  EXPECT_TRUE(second.readAllStandardError().contains("another process is using the data folder"));

  EXPECT_EQ(filesBelow(data), before);
  EXPECT_EQ(ana.state()["contacts"].size(), 1u);
  ana.quit();
}

}  // namespace
}  // namespace ruvo::test
