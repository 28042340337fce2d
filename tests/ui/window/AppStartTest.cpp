// Start-up as a user sees it: the window, what it shows first, and its size limits.
#include <gtest/gtest.h>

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
  app.waitForObject(QStringLiteral("contentView"));
  EXPECT_EQ(app.window().width(), 900);
  EXPECT_EQ(app.window().height(), 620);
  EXPECT_EQ(app.window().minimumWidth(), 720);
  EXPECT_EQ(app.window().minimumHeight(), 520);
  app.shot(QStringLiteral("chats"));
}

}  // namespace
}  // namespace ruvo::test
