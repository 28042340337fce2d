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
  world.vault->setPassphrase("12345678");
  AppLock lock(*world.vault, world.clock, nullptr, nullptr, false);
  Router router;
  SettingsModel model(lock, router);
  EXPECT_EQ(model.tab(), Tab::Profile) << "the first opening is not on the profile tab";
  EXPECT_FALSE(model.locked());

  QSignalSpy tabs(&model, &SettingsModel::tabChanged);
  router.setSettingsTab(Tab::Network);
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
  EXPECT_EQ(locks.count(), 2);
  EXPECT_EQ(model.tab(), Tab::Backup) << "the tab did not survive the lock";
}

}  // namespace
}  // namespace ruvo::test
