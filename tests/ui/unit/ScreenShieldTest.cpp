// Screen-capture shielding on Linux: the setting's value is kept and followed, the rule is
// applied again whenever another window gets the focus, and the screen is told, in one sentence,
// that nothing is hidden.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QSignalSpy>
#include <QWindow>

#include "app/RootViewModel.hpp"
#include "app/RuvoApp.hpp"
#include "app/ScreenShield.hpp"
#include "messenger/AppSettings.hpp"
#include "messenger/Messenger.hpp"
#include "ui/unit/AppTestSupport.hpp"

namespace ruvo::test {
namespace {

TEST(ScreenShield, SaysItCannotHideTheWindowsAndAppliesOnEveryFocusChange) {
  ScreenShield shield;
  EXPECT_FALSE(shield.supported());
  EXPECT_EQ(shield.limitText(),
            "Linux can't keep Ruvo's windows out of screenshots or screen sharing.");
  QSignalSpy applied(&shield, &ScreenShield::applied);
  QWindow first;
  QWindow second;
  first.show();
  second.show();
  first.requestActivate();
  ASSERT_TRUE(eventually([&] { return QGuiApplication::focusWindow() == &first; }));
  ASSERT_TRUE(eventually([&] { return applied.count() >= 1; }));
  const qsizetype before = applied.count();
  second.requestActivate();
  EXPECT_TRUE(eventually([&] { return applied.count() > before; }));

  // A write applies at once, also when the value stays.
  const qsizetype written = applied.count();
  shield.setEnabled(true);
  EXPECT_TRUE(shield.enabled());
  shield.setEnabled(true);
  EXPECT_EQ(applied.count(), written + 2);
}

TEST(ScreenShield, FollowsTheSettingOnceTheChatsShow) {
  AppWorld world;
  RuvoApp app(world.appEnvironment());
  RootViewModel root(app);
  ASSERT_TRUE(eventually([&] { return app.startup().hasMessenger(); }));
  Messenger& messenger = *app.startup().messenger();
  messenger.settings.setHideFromScreenCapture(true);
  EXPECT_FALSE(app.screenShield().enabled()) << "written by the main window's start";
  root.mainInterfaceShown();
  EXPECT_TRUE(app.screenShield().enabled());
  QSignalSpy applied(&app.screenShield(), &ScreenShield::applied);
  messenger.settings.setHideFromScreenCapture(false);
  EXPECT_FALSE(app.screenShield().enabled());
  EXPECT_EQ(applied.count(), 1);
}

}  // namespace
}  // namespace ruvo::test
