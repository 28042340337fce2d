/*
 * Checks what a messenger does between creation and quitting: when its repeating tasks work, what
 * it connects, and when it saves. Two tests of the task handle come first, since the messenger's
 * timers are such handles. Time moves only when a test advances the rig's virtual clock, and
 * pump() lets the event loop deliver what is queued, so a test that expects silence has to do both
 * before it looks. Work is seen through TickCounter, connections through the sockets that the fake
 * network has collected; that list keeps closed sockets, so its size can show that nothing new was
 * opened.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <stdexcept>

#include "messenger/MessengerTestSupport.hpp"
#include "model/Contact.hpp"
#include "platform/TaskHandle.hpp"
#include "relay/ServerListSigner.hpp"

namespace ruvo::test {
namespace {

using namespace std::chrono_literals;
using Tick = Messenger::Tick;
using test::entry;
using test::keysFor;
using test::listEvent;
using test::ListSigner;

TEST(TaskHandle, ARepeatingTaskCancelledInItsSleepEndsWithoutWork) {
  platform::VirtualClock clock;
  int runs = 0;
  auto task = platform::TaskHandle::repeating(clock, 30s, [&] { ++runs; });
  clock.advance(29s);
  EXPECT_EQ(runs, 0);
  clock.advance(1s);
  EXPECT_EQ(runs, 1);
  // Cancels halfway through the second sleep of 30 s, when the task is waiting and not working.
  clock.advance(15s);
  task.cancel();
  EXPECT_TRUE(task.isFinished());
  // Cancelling has to take the sleep off the clock as well; a sleep left behind would wake a task
  // that is over.
  EXPECT_EQ(clock.pendingSleeps(), 0u);
  clock.advance(1h);
  EXPECT_EQ(runs, 1);
}

TEST(TaskHandle, ATaskThatThrowsStillCountsAsFinished) {
  platform::VirtualClock clock;
  auto task = platform::TaskHandle::start(
      [&clock](std::shared_ptr<platform::CancelHandle> cancel) -> QCoro::Task<> {
        QCoro::Task<bool> sleeping = clock.sleep(1s, cancel);
        co_await sleeping;
        // The exception leaves the coroutine after its sleep, so being finished can't depend on
        // reaching the end of the body.
        throw std::runtime_error("failed");
      });
  EXPECT_FALSE(task.isFinished());
  clock.advance(1s);
  EXPECT_TRUE(task.isFinished());
}

TEST(MessengerCreation, ProxyIsOfflineUnlessTheRouteIsDirect) {
  for (auto mode : {AppSettings::ProxyMode::direct, AppSettings::ProxyMode::builtInTor,
                    AppSettings::ProxyMode::customSOCKS}) {
    MessengerRig rig;
    // Set before the messenger is made, because the proxy is checked straight after creation,
    // without a start.
    rig.settings.setProxyMode(mode);
    auto messenger = rig.make();
    EXPECT_EQ(messenger->relays->proxy().isOffline(), mode != AppSettings::ProxyMode::direct);
    EXPECT_TRUE(messenger->timers.empty());
    EXPECT_TRUE(messenger->relays->connections().empty());
  }
}

TEST(MessengerCreation, ServersOfTheSignedListAreBlockedOnTheDirectRoute) {
  MessengerRig rig;
  ListSigner signer;
  auto listOf = [](int version, const char* relay) {
    return nlohmann::json{
        {"version", version}, {"relays", {entry(relay)}}, {"fileServers", nlohmann::json::array()}};
  };
  // The second list withdraws the first one's relay.
  rig.settings.updateServerList([&](ServerListState& state) {
    // A failed ASSERT returns from this lambda only; the test goes on and fails at the comparison
    // below.
    ASSERT_TRUE(state.accept(listEvent(signer, listOf(1, "wss://gone.example.com")),
                             keysFor(signer), rig.clock.now()));
    ASSERT_TRUE(state.accept(listEvent(signer, listOf(2, "wss://listed.example.com")),
                             keysFor(signer), rig.clock.now()));
  });
  auto messenger = rig.make();
  // The withdrawn relay stays blocked along with the one that replaced it.
  EXPECT_EQ(messenger->relays->blockedWhenDirect,
            (std::set<std::string>{"wss://gone.example.com", "wss://listed.example.com"}));
}

TEST(MessengerLifecycle, EachTaskFirstWorksOnePeriodAfterStart) {
  MessengerRig rig;
  auto messenger = rig.make();
  // Connected before the start, so that no tick can be missed.
  TickCounter ticks(*messenger);
  messenger->start();
  EXPECT_EQ(messenger->timers.size(), 4u);

  rig.clock.advance(4999ms);
  EXPECT_EQ(ticks.total(), 0);
  rig.clock.advance(1ms);
  EXPECT_EQ(ticks[Tick::housekeeping], 1);
  // 30 s since the start: the outbox works for the first time, housekeeping for the sixth (30 /
  // 5).
  rig.clock.advance(25s);
  EXPECT_EQ(ticks[Tick::outbox], 1);
  EXPECT_EQ(ticks[Tick::housekeeping], 6);
  EXPECT_EQ(ticks[Tick::listening], 0);
  // 60 s since the start, the listening task's first period.
  rig.clock.advance(30s);
  EXPECT_EQ(ticks[Tick::listening], 1);
  rig.clock.advance(59s);
  EXPECT_EQ(ticks[Tick::serverHealth], 0);
  // 120 s since the start. Server health works first after two minutes and then hourly, so its
  // next turn is at 3720 s.
  rig.clock.advance(1s);
  EXPECT_EQ(ticks[Tick::serverHealth], 1);
  rig.clock.advance(3599s);
  EXPECT_EQ(ticks[Tick::serverHealth], 1);
  rig.clock.advance(1s);
  EXPECT_EQ(ticks[Tick::serverHealth], 2);
  // 3720 s at one turn per 30 s make 124.
  EXPECT_EQ(ticks[Tick::outbox], (120 + 3600) / 30);
  messenger->stop();
}

TEST(MessengerLifecycle, AfterStopNoConnectionAndNoTaskRemain) {
  MessengerRig rig;
  auto messenger = rig.make();
  TickCounter ticks(*messenger);
  messenger->start();
  // One relay and one isolation, set past planning, so that apply() opens exactly one socket.
  messenger->relays->listeners = {listener("a", {1}, {"wss://relay1.example"}, "shared")};
  messenger->relays->apply();
  ASSERT_EQ(rig.network.sockets.size(), 1u);
  FakeNetwork::accept(*rig.network.sockets[0]);
  messenger->listeningTimer = platform::TaskHandle::repeating(rig.clock, 10min, [] {});
  messenger->subscriptionRefresh = platform::TaskHandle::repeating(rig.clock, 150ms, [] {});

  // Long enough for housekeeping to have worked, so the count compared at the end is not zero.
  rig.clock.advance(20s);
  const int before = ticks.total();
  messenger->stop();
  EXPECT_FALSE(messenger->isRunning());
  EXPECT_TRUE(messenger->relays->connections().empty());
  EXPECT_EQ(rig.network.sockets[0]->closeCode, 1001);
  EXPECT_TRUE(messenger->timers.empty());
  ASSERT_TRUE(messenger->listeningTimer.has_value()) << "the handle is left in place";
  // The two handles end differently: this one keeps its value but is cancelled, the other is
  // emptied. After a stop, a value in listeningTimer therefore doesn't mean that a timer is armed.
  EXPECT_TRUE(messenger->listeningTimer->isCancelled());
  EXPECT_FALSE(messenger->subscriptionRefresh.has_value());
  EXPECT_EQ(rig.clock.pendingSleeps(), 0u);

  // Nothing works any more: no last run of a cancelled tick, no new socket, Tor or not.
  pump();
  ASSERT_TRUE(messenger->tor->state().isOff()) << "the service is made off and never started here";
  messenger->tor->onReady(9050);  // what the service calls once Tor is ready
  // The port is kept for later instead of being used to connect.
  EXPECT_EQ(messenger->torPortWhileStopped(), 9050);
  rig.clock.advance(2h);
  pump();
  EXPECT_EQ(ticks.total(), before);
  EXPECT_EQ(rig.network.sockets.size(), 1u);
}

TEST(MessengerLifecycle, AQuickRestartWaitsAFullPeriodAgain) {
  MessengerRig rig;
  auto messenger = rig.make();
  TickCounter ticks(*messenger);
  messenger->start();
  rig.clock.advance(4s);
  // Stopped at 4 s and started again at 5 s, just when the first housekeeping would have been due.
  // A task left over from the first start would show there; the new one is due at 10 s.
  messenger->stop();
  rig.clock.advance(1s);
  messenger->start();
  rig.clock.advance(4999ms);
  EXPECT_EQ(ticks.total(), 0);
  rig.clock.advance(1ms);
  EXPECT_EQ(ticks[Tick::housekeeping], 1);
  // A second start without a stop replaces the tasks instead of doubling them.
  messenger->start();
  // Doubled tasks would bring the count to 3 and leave eight sleeps pending instead of four.
  rig.clock.advance(5s);
  EXPECT_EQ(ticks[Tick::housekeeping], 2);
  EXPECT_EQ(rig.clock.pendingSleeps(), 4u);
}

class StoppedMessenger : public MessengerFixture {};

// Before the first start and after a stop, invitations, a route change and planning reach no
// relay; the next start connects what they asked for.
TEST_F(StoppedMessenger, ConnectsNothingUntilItStarts) {
  messenger->createInvitation("Ana", 3600);
  messenger->refreshSubscriptions();
  pump();
  EXPECT_TRUE(rig.network.sockets.empty()) << "an invitation made before the start";

  messenger->start();
  pump();
  EXPECT_FALSE(rig.network.sockets.empty());

  messenger->stop();
  // Sockets from before the stop stay in the list, so the check is for growth, not for emptiness.
  const std::size_t made = rig.network.sockets.size();
  messenger->createInvitation("Ben", 3600);
  // Applied once as things stand and once after the DNS mode is set, so both kinds of call are
  // covered while stopped.
  messenger->applyNetworkSettings();
  rig.settings.setDnsMode(AppSettings::DNSMode::off);
  messenger->applyNetworkSettings();
  rig.clock.advance(10min);
  pump();
  EXPECT_EQ(rig.network.sockets.size(), made) << "nothing connects while stopped";
  EXPECT_TRUE(messenger->relays->connections().empty());

  messenger->start();
  pump();
  EXPECT_GT(rig.network.sockets.size(), made);
  messenger->stop();
}

TEST(MessengerLifecycle, FlushBeforeSleepWithoutAStoreSavesTheContext) {
  MessengerRig rig;
  auto messenger = rig.make();
  // Inserted without saving, which leaves the context with changes for the flush to write.
  messenger->context.insert(Contact::create("Ana", Contact::State::connected, {}));
  ASSERT_TRUE(messenger->context.hasChanges());
  messenger->flushBeforeSleep();
  EXPECT_FALSE(messenger->context.hasChanges());
}

TEST(MessengerLifecycle, QuittingTheAppSavesTheContext) {
  MessengerRig rig;
  auto messenger = rig.make();
  messenger->context.insert(Contact::create("Ana", Contact::State::connected, {}));
  // Qt makes this signal private, so it is invoked by name. The direct connection runs the handler
  // before the call returns, and the test process doesn't have to quit.
  ASSERT_TRUE(
      QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
  EXPECT_FALSE(messenger->context.hasChanges());
}

TEST(MessengerLifecycle, ObservedPropertiesTellOnlyOfChanges) {
  MessengerRig rig;
  auto messenger = rig.make();
  QSignalSpy level(messenger.get(), &Messenger::ownFeatureLevelChanged);
  QSignalSpy transfers(messenger.get(), &Messenger::transfersChanged);
  QSignalSpy fetched(messenger.get(), &Messenger::serverListFetchedChanged);
  // These three calls repeat the starting values, 4 for the feature level, so no signal may come.
  messenger->setOwnFeatureLevel(4);
  messenger->setTransfers({});
  messenger->setServerListFetched(std::nullopt);
  EXPECT_EQ(level.count() + transfers.count() + fetched.count(), 0);
  const QUuid id = QUuid::createUuid();
  messenger->setTransfers({{id, 0.5}});
  // The same id and progress again: the map is compared by content, and the count stays at 1.
  messenger->setTransfers({{id, 0.5}});
  messenger->setServerListFetched(dateFromSecondsSince1970(10));
  EXPECT_EQ(transfers.count(), 1);
  EXPECT_EQ(fetched.count(), 1);
}

}  // namespace
}  // namespace ruvo::test
