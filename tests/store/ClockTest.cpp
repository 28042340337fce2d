#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include "platform/VirtualClock.hpp"

namespace ruvo::test {
namespace {

using namespace std::chrono_literals;

QCoro::Task<> sleepAndRecord(platform::Clock& clock, std::chrono::nanoseconds duration,
                             std::shared_ptr<platform::CancelHandle> cancel,
                             std::optional<bool>& result) {
  QCoro::Task<bool> sleeping = clock.sleep(duration, std::move(cancel));
  result = co_await sleeping;
}

TEST(VirtualClock, SleepsEndAtTheirInstantAndCancelWakesThem) {
  platform::VirtualClock clock;
  const auto start = clock.now();
  std::optional<bool> first, second, cancelled;
  auto cancel = std::make_shared<platform::CancelHandle>();
  sleepAndRecord(clock, 20s, nullptr, first);
  sleepAndRecord(clock, 40s, nullptr, second);
  sleepAndRecord(clock, 1h, cancel, cancelled);

  clock.advance(19s);
  EXPECT_FALSE(first.has_value());
  clock.advance(1s);
  EXPECT_EQ(first, true);
  EXPECT_FALSE(second.has_value());
  clock.advance(30s);
  EXPECT_EQ(second, true);
  EXPECT_EQ(clock.now() - start, 50s);

  cancel->cancel();
  EXPECT_EQ(cancelled, false);
  EXPECT_EQ(clock.pendingSleeps(), 0u);

  std::optional<bool> afterCancel;
  sleepAndRecord(clock, 1s, cancel, afterCancel);
  EXPECT_EQ(afterCancel, false) << "a cancelled handle ends new sleeps at once";
}

TEST(SystemClock, SleepsOnTheContinuousClockAndCancels) {
  platform::Clock& clock = platform::Clock::system();
  const auto before = clock.continuousNow();
  std::optional<bool> elapsed, cancelled;
  auto cancel = std::make_shared<platform::CancelHandle>();
  sleepAndRecord(clock, 30ms, nullptr, elapsed);
  sleepAndRecord(clock, 1h, cancel, cancelled);
  QDeadlineTimer deadline(5000);
  while (!elapsed && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(elapsed, true);
  EXPECT_GE(clock.continuousNow() - before, 30ms);
  cancel->cancel();
  EXPECT_EQ(cancelled, false);
}

}  // namespace
}  // namespace ruvo::test
