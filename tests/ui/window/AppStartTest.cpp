// Start-up as a user sees it: the window, what it shows first, and its size limits.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>

#include "ui/window/AppHarness.hpp"
#include "world/World.hpp"

namespace ruvo::test {
namespace {

TEST(AppStart, AFreshDataFolderOpensTheChatsInAWindowOfTheRightSize) {
  RUVO_REQUIRE_WORLD();
  AppHarness app;
  app.writeSettings({{"hasChosenPrivacy", true}});
  app.start();
  // The window is already exposed when start() returns, but the chats may still be loading, so the
  // picture has to wait for them.
  app.waitForObject(QStringLiteral("contentView"));
  EXPECT_EQ(app.window().width(), 900);
  EXPECT_EQ(app.window().height(), 620);
  EXPECT_EQ(app.window().minimumWidth(), 720);
  EXPECT_EQ(app.window().minimumHeight(), 520);
  app.shot(QStringLiteral("chats"));
}

TEST(AppStart, AQuitWhileTheChatsAreBeingMadeEndsTheAppAndTheNextStartShowsThem) {
  RUVO_REQUIRE_WORLD();
  AppHarness app;
  app.writeSettings({{"hasChosenPrivacy", true}});
  app.start();
  app.waitUntil(
      [&] {
        // Uses findChild because find() passes over items that are not on the screen, and the
        // loader's status matters even then.
        auto* slot = app.app().window()->findChild<QQuickItem*>(QStringLiteral("mainSlot"));
        return slot && slot->property("status").toInt() == 2;  // Loader.Loading
      },
      "the chats were never being made");
  // Follows directly on the poll that saw the loader busy, so the window is destroyed in the
  // middle of loading.
  app.quit();

  // Succeeds only if the quit also gave up the claim on the data folder.
  app.start();
  app.waitForObject(QStringLiteral("contentView"));
  app.shot(QStringLiteral("chats-after-restart"));
}

}  // namespace
}  // namespace ruvo::test
