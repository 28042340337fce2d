// The settings window's state: the router's tab both ways, and the locked notice while locked.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "store/AppLock.hpp"
#include "ui/settings/SettingsModel.hpp"
#include "ui/unit/AppTestSupport.hpp"

namespace ruvo::test {
namespace {

using Tab = Router::SettingsTab;

TEST(SettingsModel, TheRoutersTabBothWaysAndTheLock) {
  AppWorld world;
  world.vault->storageKey();
  // The passphrase is set before the lock is built, and the same one opens it again further down.
  world.vault->setPassphrase("12345678");
  AppLock lock(*world.vault, world.clock, nullptr, nullptr, false);
  Router router;
  SettingsModel model(lock, router);
  EXPECT_EQ(model.tab(), Tab::Profile) << "the first opening is not on the profile tab";
  EXPECT_FALSE(model.locked());

  QSignalSpy tabs(&model, &SettingsModel::tabChanged);
  router.setSettingsTab(Tab::Network);
  // The index is the tab's position: Network is 2 and Backup is 4. An index outside the row, such
  // as -1 or 6, leaves the router's tab as it was.
  EXPECT_EQ(model.tabIndex(), 2);
  EXPECT_EQ(tabs.count(), 1);
  model.setTabIndex(4);
  EXPECT_EQ(router.settingsTab(), Tab::Backup);
  for (int outside : {-1, 6}) {
    model.setTabIndex(outside);
    EXPECT_EQ(router.settingsTab(), Tab::Backup) << outside;
  }

  QSignalSpy locks(&model, &SettingsModel::lockedChanged);
  lock.lock();
  EXPECT_TRUE(model.locked());
  lock.unlockWithPassphrase("12345678");
  EXPECT_FALSE(model.locked());
  // One signal for locking and one for unlocking.
  EXPECT_EQ(locks.count(), 2);
  EXPECT_EQ(model.tab(), Tab::Backup) << "the tab did not survive the lock";
}

TEST(SettingsModel, TheWindowOpensOverItsOwnerWholeOnTheScreen) {
  // A 1280x800 screen whose top 30 pixels hold a panel; the settings window is 560x480.
  const QRectF screen(0, 30, 1280, 770);
  const QSizeF size(560, 480);
  struct Case {
    const char* what;
    QRectF owner;
    QPointF spot;
  };
  // The window's centre goes on the owner's centre and is then moved onto the screen. In the first
  // case x is 200 + 450 - 280 = 370 and y is 150 + 300 - 240 = 210. An owner low on the screen
  // would give 770 and 660, which are cut to 1280 - 560 = 720 and 800 - 480 = 320. At the top, 40
  // pixels below the panel stay free for the frame, so y becomes 30 + 40 = 70.
  const Case cases[] = {
      {"centred over its owner", QRectF(200, 150, 900, 600), QPointF(370, 210)},
      {"an owner at the left edge", QRectF(-300, 100, 500, 500), QPointF(0, 110)},
      {"an owner low on the screen", QRectF(600, 600, 900, 600), QPointF(720, 320)},
      {"the frame stays below the panel", QRectF(100, 0, 800, 200), QPointF(220, 70)},
      {"no owner: the screen's middle", QRectF(), QPointF(360, 175)},
  };
  for (const Case& c : cases) {
    const QPointF spot = SettingsModel::placement(c.owner, size, screen);
    EXPECT_EQ(spot, c.spot) << c.what;
    // Holds for these cases because the window is smaller than the screen in both directions.
    EXPECT_TRUE(screen.contains(QRectF(spot, size))) << c.what;
  }
  // A screen smaller than the window: its top left corner stays reachable.
  EXPECT_EQ(SettingsModel::placement(QRectF(0, 0, 400, 300), size, QRectF(0, 0, 500, 400)),
            QPointF(0, 40));
}

}  // namespace
}  // namespace ruvo::test
