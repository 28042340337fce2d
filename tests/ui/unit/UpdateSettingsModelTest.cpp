// The update section over the app's real updater: a build without a feed says its updates come
// from the distribution and offers nothing; with one, the sentence follows the route and the
// automatic-check switch is kept in the settings file across launches.
#include <gtest/gtest.h>

#include "app/RuvoApp.hpp"
#include "app/Updater.hpp"
#include "messenger/MessengerTestSupport.hpp"
#include "messenger/UserDefaults.hpp"
#include "ui/settings/UpdateSettingsModel.hpp"
#include "ui/unit/AppTestSupport.hpp"

namespace ruvo::test {
namespace {

// The cases join an UpdateSettingsModel to a real Updater and check both sides: what the model
// shows, and what the updater then does. A default build stands for one without a feed, while
// buildWithFeed fills in the settings that the updater needs before it offers checks. The last
// case runs two whole apps over one AppWorld, so the switch has to travel from the model through
// the updater into the settings file and back.
Updater::Build buildWithFeed() {
  Updater::Build build;
  build.requireSigned = true;
  build.verify = true;
  build.publicKey = QString::fromLatin1(QByteArray(32, 'k').toBase64());
  build.feedURL = "https://updates.example/feed";
  return build;
}

TEST(UpdateSettingsModel, WithoutAFeedUpdatesComeFromTheDistribution) {
  MessengerRig rig;
  Updater updater({});
  UpdateSettingsModel model(&updater, rig.settings);
  EXPECT_FALSE(model.switchEnabled());
  EXPECT_FALSE(model.checksAutomatically());
  EXPECT_FALSE(model.canCheck());
  EXPECT_TRUE(model.sentence().contains("distribution")) << model.sentence().toStdString();
  // The updater is asked rather than the model, since a model that merely showed the switch as off
  // could still have passed the value on.
  model.setChecksAutomatically(true);
  EXPECT_FALSE(updater.checksAutomatically()) << "a build without a feed was switched on";
}

TEST(UpdateSettingsModel, TheSentenceFollowsTheRoute) {
  MessengerRig rig;
  Updater::Environment environment;
  environment.build = buildWithFeed();
  Updater updater(environment);
  UpdateSettingsModel model(&updater, rig.settings);
  EXPECT_TRUE(model.switchEnabled());
  EXPECT_TRUE(model.canCheck());
  struct Case {
    AppSettings::ProxyMode mode;
    QString sentence;
  };
  // One model serves all three modes, so a sentence worked out once at construction would fail
  // from the second row on. The host named in each sentence is that of feedURL.
  for (const Case& c :
       {Case{AppSettings::ProxyMode::direct,
             "This copy of Ruvo, from updates.example, checks there for new versions and tells "
             "you when one is out. The check sends nothing about you."},
        Case{AppSettings::ProxyMode::builtInTor,
             "While Ruvo uses Tor, it doesn't check in the background: the check goes directly "
             "to updates.example, not through Tor. It sends nothing about you."},
        Case{AppSettings::ProxyMode::customSOCKS,
             "While Ruvo uses Tor, it doesn't check in the background: the check goes directly "
             "to updates.example, not through Tor. It sends nothing about you."}}) {
    rig.settings.setProxyMode(c.mode);
    EXPECT_EQ(model.sentence(), c.sentence);
  }
}

TEST(UpdateSettingsModel, TheSwitchIsKeptInTheSettingsFileAcrossLaunches) {
  AppWorld world;
  auto environment = [&] {
    RuvoApp::Environment app = world.appEnvironment();
    app.updateBuild = buildWithFeed();
    return app;
  };
  {
    RuvoApp app(environment());
    // The messenger's settings are dereferenced just below, so the test has to stop here if
    // startup never produces one.
    ASSERT_TRUE(eventually([&] { return app.startup().hasMessenger(); }));
    EXPECT_FALSE(app.updater().checksAutomatically()) << "checks were on before anyone chose";
    UpdateSettingsModel model(&app.updater(), app.startup().messenger()->settings);
    model.setChecksAutomatically(true);
    EXPECT_TRUE(app.updater().checksAutomatically());
  }
  // Read after the first app is gone, through a separate UserDefaults. The optional keeps a
  // missing key apart from a stored false.
  EXPECT_EQ(UserDefaults(world.settingsFile).optionalBoolean(Updater::checksAutomaticallyKey),
            true);
  world.relaunchVault();
  RuvoApp again(environment());
  ASSERT_TRUE(eventually([&] { return again.startup().hasMessenger(); }));
  // No model exists in this launch, so the app itself has to have read the stored choice.
  EXPECT_TRUE(again.updater().checksAutomatically());
}

}  // namespace
}  // namespace ruvo::test
