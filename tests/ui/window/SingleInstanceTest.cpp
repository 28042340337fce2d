// One app per data folder: a later launch hands its link to the running app and ends at once,
// without touching the data; the link arrives exactly as it was given.
#include <gtest/gtest.h>

#include <QStandardPaths>
#include <cstdio>

#include "ui/common/Router.hpp"
#include "ui/window/AppHarness.hpp"
#include "ui/window/SecondLaunch.hpp"
#include "world/World.hpp"

namespace ruvo::test {
namespace {

TEST(SingleInstance, ALinkGivenToASecondLaunchReachesTheRunningAppVerbatim) {
  RUVO_REQUIRE_WORLD();
  AppHarness app;
  app.writeSettings({{"hasChosenPrivacy", true}});
  app.start();
  app.waitForObject(QStringLiteral("contentView"));
  const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  // Settled: the store of a fresh start has been written.
  app.waitUntil([&] { return !filesBelow(data + "/Store").empty(); }, "the store was written");
  const auto before = filesBelow(data);

  // Upper-case escapes and a mixed-case payload: a URL parser would change both.
  const QString link = QStringLiteral("ruvo://invite#AbC%41-_x");
  const auto [code, took] = launchRuvo({link});
  EXPECT_EQ(code, 0);
  // Seen well under 2 s; only the end itself is a condition here (the machine may be busy).
  std::printf("the forwarding launch took %lld ms\n", static_cast<long long>(took));
  // The main window takes the link over into the new-chat sheet's accept mode, as typed.
  app.waitUntil([&] { return app.find(QStringLiteral("inviteLinkField")) != nullptr; },
                "the accept sheet opened");
  EXPECT_EQ(app.text(QStringLiteral("inviteLinkField")), link);
  EXPECT_FALSE(app.app().app().router().pendingInviteLink());
  app.shot(QStringLiteral("link-forwarded"));

  // A plain second launch only raises the window.
  EXPECT_EQ(launchRuvo({}).exitCode, 0);
  EXPECT_EQ(filesBelow(data), before) << "the second launches touched the data";
}

}  // namespace
}  // namespace ruvo::test
