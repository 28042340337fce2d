// The activity log of a test host: nothing while disabled, the live switch, Tor's status line
// and its phase changes (one per phase, at most 50), and the pools it counts.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <memory>

#include "selftest/TestRunLog.hpp"
#include "tor/service/TorService.hpp"

namespace ruvo {
namespace {

using Step = TestRunLog::TorStep;
using Route = TestRunLog::TorRoute;

QStringList texts(const TestRunLog& log) {
  QStringList out;
  for (const auto& event : log.events()) out << event.text;
  return out;
}

TEST(TestRunLog, DisabledChangesNothing) {
  TestRunLog log(false);
  QObject pool;
  log.registerPool(pool, [] { return std::make_pair(3, 4); });
  log.record(QStringLiteral("x"));
  log.noteTor(Step::starting, 5, {}, std::nullopt);
  EXPECT_TRUE(log.pools().empty());
  EXPECT_TRUE(log.events().empty());
  EXPECT_FALSE(log.tor());
  EXPECT_FALSE(log.torPhase());
  EXPECT_EQ(log.relayCounts(), std::make_pair(0, 0));
}

TEST(TestRunLog, OnlyExactlyOneMeansLive) {
  const std::vector<std::pair<std::optional<QByteArray>, bool>> cases = {
      {QByteArray("1"), true}, {QByteArray("true"), false}, {QByteArray("01"), false},
      {QByteArray(""), false}, {std::nullopt, false},
  };
  for (const auto& [value, live] : cases) {
    EXPECT_EQ(TestRunLog::isLiveValue(value), live) << (value ? value->constData() : "(unset)");
  }
}

TEST(TestRunLog, TheStatusLineFollowsEveryStepAndTheEventsOnlyPhaseChanges) {
  TestRunLog log(true);
  QSignalSpy events(&log, &TestRunLog::eventsChanged);
  log.noteTor(Step::starting, 5, {}, std::nullopt);
  EXPECT_EQ(log.tor(), QStringLiteral("Connecting to Tor… 5%"));
  log.noteTor(Step::starting, 40, {}, std::nullopt);
  EXPECT_EQ(log.tor(), QStringLiteral("Connecting to Tor… 40%"));
  EXPECT_EQ(texts(log), QStringList{QStringLiteral("Connecting to Tor")});
  EXPECT_EQ(events.count(), 1);

  log.noteTor(Step::starting, 0, {}, Route::snowflake);
  EXPECT_EQ(texts(log), (QStringList{QStringLiteral("Connecting to Tor through Snowflake"),
                                     QStringLiteral("Connecting to Tor")}));

  log.noteTor(Step::starting, 80, {}, Route::obfs4);
  log.noteTor(Step::ready, 0, {}, Route::obfs4);
  EXPECT_EQ(log.tor(), QStringLiteral("Connected to Tor through obfs4"));
  EXPECT_EQ(texts(log).first(), QStringLiteral("Connected to Tor through obfs4"));

  const auto before = log.events().size();
  log.noteTor(Step::off, 0, {}, Route::obfs4);
  EXPECT_FALSE(log.tor());
  EXPECT_EQ(log.torPhase(), QStringLiteral("Connected to Tor through obfs4")) << "off keeps it";
  log.noteTor(Step::ready, 0, {}, Route::obfs4);
  EXPECT_EQ(log.tor(), QStringLiteral("Connected to Tor through obfs4"));
  EXPECT_EQ(log.events().size(), before) << "the phase did not change";

  log.noteTor(Step::failed, 0, QStringLiteral("Tor couldn't start."), std::nullopt);
  log.noteTor(Step::failed, 0, QStringLiteral("Tor couldn't start."), std::nullopt);
  EXPECT_EQ(log.tor(), QStringLiteral("Tor failed: Tor couldn't start."));
  EXPECT_EQ(log.events().size(), before + 1);
}

TEST(TestRunLog, KeepsTheFiftyNewestPhases) {
  TestRunLog log(true);
  for (int i = 1; i <= 51; ++i) log.noteTor(Step::failed, 0, QString::number(i), std::nullopt);
  ASSERT_EQ(log.events().size(), TestRunLog::maxEvents);
  EXPECT_EQ(log.events().front().text, QStringLiteral("Tor failed: 51"));
  EXPECT_EQ(log.events().back().text, QStringLiteral("Tor failed: 2"));
  EXPECT_NE(log.events()[0].id, log.events()[1].id);
}

TEST(TestRunLog, CountsOnlyPoolsThatStillExist) {
  TestRunLog log(true);
  auto gone = std::make_unique<QObject>();
  QObject kept;
  log.registerPool(*gone, [] { return std::make_pair(2, 5); });
  log.registerPool(kept, [] { return std::make_pair(1, 3); });
  EXPECT_EQ(log.relayCounts(), std::make_pair(3, 8));
  gone.reset();
  EXPECT_EQ(log.relayCounts(), std::make_pair(1, 3));
  EXPECT_EQ(log.pools().size(), 2U) << "dropped only by the next registration";
  log.registerPool(kept, [] { return std::make_pair(1, 3); });
  EXPECT_EQ(log.pools().size(), 2U);
  EXPECT_EQ(log.relayCounts(), std::make_pair(2, 6)) << "a pool registered twice counts twice";
}

TEST(TestRunLog, TorsStatesReachTheSharedLog) {
  using State = TorService::State;
  TestRunLog& log = TestRunLog::shared();
  ASSERT_TRUE(log.enabled());
  TorService::noteToActivityLog(State::starting(12), TorBridges::Route::ownBridges);
  EXPECT_EQ(log.tor(), QStringLiteral("Connecting to Tor through your bridges… 12%"));
  TorService::noteToActivityLog(State::ready(9050), TorBridges::Route::ownBridges);
  EXPECT_EQ(log.tor(), QStringLiteral("Connected to Tor through your bridges"));
  TorService::noteToActivityLog(State::failed("No network."), std::nullopt);
  EXPECT_EQ(log.tor(), QStringLiteral("Tor failed: No network."));
  TorService::noteToActivityLog(State::off(), std::nullopt);
  EXPECT_FALSE(log.tor());
  EXPECT_EQ(log.events().front().text, QStringLiteral("Tor failed: No network."));
}

}  // namespace
}  // namespace ruvo
