// The first-run choice: what each way through it stores, in which order, and that the route is
// applied with the final values before the sheet closes.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "messenger/MessengerTestSupport.hpp"
#include "model/TestStorageKey.hpp"
#include "ui/conversation/WelcomeModel.hpp"

namespace ruvo::test {
namespace {

using Key = AppSettings::Key;

// Gives each test a Messenger with a FakeTor, over scratch settings that look like a first run.
// Tests drive a WelcomeModel and then read the scratch defaults directly through stored, beneath
// AppSettings, so they see what was really written and not a default filled in on reading.
class WelcomeModelTest : public TestStorageKey {
 protected:
  void SetUp() override {
    TestStorageKey::SetUp();
    ASSERT_TRUE(folder.isValid());
    // The test world has no public resolver.
    rig.settings.setDnsMode(AppSettings::DNSMode::off);
    Messenger::Environment env = rig.environment();
    // Has to happen before env is moved into the messenger, or the messenger would be built
    // without the fake Tor.
    tor.install(env, folder.path().toStdString());
    // A fresh install: nothing chosen yet.
    rig.settings.setHasChosenPrivacy(false);
    // Removing the key leaves it absent rather than false, as on a machine where nobody has
    // answered.
    rig.scratch.defaults.remove("hasChosenPrivacy");
    messenger = rig.make(nullptr, std::move(env));
  }
  void TearDown() override {
    // The messenger goes first, while the rig and the fake Tor it was built with still exist.
    messenger.reset();
    pump();
    TestStorageKey::TearDown();
  }
  std::optional<std::string> stored(const std::string& name) const {
    return rig.scratch.defaults.string(name);
  }

  QTemporaryDir folder;
  MessengerRig rig;
  FakeTor tor;
  std::unique_ptr<Messenger> messenger;
};

TEST_F(WelcomeModelTest, StandardStoresTheDirectRouteAndLeavesTheBridgesAlone) {
  WelcomeModel model(*messenger);
  std::optional<ProxySetting> routeAtClose;
  // The route is taken inside the signal handler; read after pick returned, it couldn't show
  // whether it was applied before or after closing.
  QObject::connect(&model, &WelcomeModel::finished,
                   [&] { routeAtClose = messenger->relays->proxy(); });
  EXPECT_TRUE(messenger->relays->proxy().isOffline());
  model.pick(false);
  EXPECT_EQ(stored("proxyMode"), "direct");
  EXPECT_EQ(rig.scratch.defaults.optionalBoolean("hasChosenPrivacy"), true);
  EXPECT_FALSE(rig.scratch.defaults.object("torBridges")) << "the bridges were written";
  EXPECT_EQ(routeAtClose, ProxySetting::direct()) << "the route was not applied before closing";
  EXPECT_EQ(tor.starts, 0);
}

TEST_F(WelcomeModelTest, MaximumPrivacyAsksFirstAndStoresNothingUntilAnswered) {
  WelcomeModel model(*messenger);
  QSignalSpy finished(&model, &WelcomeModel::finished);
  // A copy of all entries catches a write to any key, not just the expected ones.
  const auto before = rig.scratch.defaults.entries();
  model.pick(true);
  EXPECT_EQ(model.page(), WelcomeModel::Page::Danger);
  model.back();
  EXPECT_EQ(model.page(), WelcomeModel::Page::Choices);
  model.pick(true);
  EXPECT_EQ(rig.scratch.defaults.entries(), before);
  EXPECT_EQ(finished.count(), 0);
}

TEST_F(WelcomeModelTest, TheDangerAnswerStoresTorWithItsBridgesThenApplies) {
  struct Case {
    bool disguise;
    const char* bridges;
    const char* transport;
  };
  for (const Case& c : {Case{false, "automatic", ""}, Case{true, "snowflake", "snowflake"}}) {
    SCOPED_TRACE(c.bridges);
    // Settings outlive the first pass, so each pass resets them, before the recorder is connected,
    // to keep the resets out of writes. The bridges start at none, which neither case expects at
    // the end.
    rig.settings.setProxyMode(AppSettings::ProxyMode::direct);
    rig.settings.setTorBridges(TorBridges::Mode::none);
    rig.settings.setHasChosenPrivacy(false);
    WelcomeModel model(*messenger);
    std::vector<Key> writes;
    // With the model as context the connection ends with this pass; otherwise the next pass's
    // resets would write into a vector that no longer exists.
    QObject::connect(&rig.settings, &AppSettings::changed, &model,
                     [&](Key changed) { writes.push_back(changed); });
    std::optional<ProxySetting> routeAtClose;
    // The automatic case expects an empty transport, so the starting text has to differ from it to
    // reveal a handler that never ran.
    std::string transportAtClose = "(none)";
    QObject::connect(&model, &WelcomeModel::finished, [&] {
      routeAtClose = messenger->relays->proxy();
      transportAtClose = tor.bridgeTransport;
    });
    model.pick(true);
    model.useTor(c.disguise);
    EXPECT_EQ(stored("proxyMode"), "builtInTor");
    EXPECT_EQ(stored("torBridges"), c.bridges);
    EXPECT_EQ(rig.scratch.defaults.optionalBoolean("hasChosenPrivacy"), true);
    // The flag is written last, after the values it stands for.
    EXPECT_EQ(writes, (std::vector<Key>{Key::proxyMode, Key::torBridges, Key::hasChosenPrivacy}));
    // Applied once, with the final values: offline until Tor is ready, Tor with the bridges.
    ASSERT_TRUE(routeAtClose);
    EXPECT_TRUE(routeAtClose->isOffline());
    EXPECT_EQ(transportAtClose, c.transport);
    // The fake Tor is shared by both passes and its count isn't reset, so only a lower bound
    // holds.
    EXPECT_GE(tor.starts, 1);
  }
}

}  // namespace
}  // namespace ruvo::test
