// The lock screen: the passphrase as typed, the unlock off the GUI thread, and what a wrong one
// leaves behind.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "store/AppLock.hpp"
#include "ui/conversation/LockViewModel.hpp"
#include "ui/unit/AppTestSupport.hpp"

namespace ruvo::test {
namespace {

// Both tests start from a vault that already has a passphrase, "pw", and a lock built over it that
// is still locked.
class LockViewModelTest : public ::testing::Test {
 protected:
  LockViewModelTest() {
    world.protectWithPassphrase();
    lock = std::make_unique<AppLock>(*world.vault, world.clock, nullptr, nullptr);
  }
  AppWorld world;
  // Declared after the world, so it is destroyed before the vault and the clock it was built from.
  std::unique_ptr<AppLock> lock;
};

TEST_F(LockViewModelTest, UnlockNeedsATypedPassphraseAndNoUnlockUnderWay) {
  ASSERT_TRUE(lock->isLocked());
  LockViewModel model(*lock);
  EXPECT_FALSE(model.unlockEnabled());
  model.submit();
  EXPECT_FALSE(model.working()) << "an empty field started an unlock";

  model.setPassphrase("p");
  EXPECT_TRUE(model.unlockEnabled());
  // submit() only starts the unlock: working() is true when it returns, and the result comes on a
  // later turn.
  model.submit();
  EXPECT_TRUE(model.working());
  EXPECT_FALSE(model.unlockEnabled()) << "a second unlock could start";
  // Waits for the attempt to end, so the model is not destroyed in the middle of it.
  ASSERT_TRUE(eventually([&] { return !model.working(); }));
}

TEST_F(LockViewModelTest, AWrongPassphraseShowsItsTextAndEmptiesTheField) {
  LockViewModel model(*lock);
  // Used as typed: surrounding blanks make it another passphrase.
  model.setPassphrase(" pw");
  model.submit();
  ASSERT_TRUE(eventually([&] { return !model.working(); }));
  EXPECT_EQ(model.error(), "That passphrase isn't right.");
  EXPECT_TRUE(model.passphrase().isEmpty());
  EXPECT_FALSE(model.unlockEnabled());
  EXPECT_TRUE(lock->isLocked());

  model.setPassphrase("pw");
  EXPECT_TRUE(model.unlockEnabled()) << "the field is usable again";
  // Made after the first error was set, so a count of 0 means the text was neither cleared nor set
  // again up to the unlock.
  QSignalSpy errors(&model, &LockViewModel::errorChanged);
  model.submit();
  EXPECT_EQ(model.error(), "That passphrase isn't right.") << "cleared when a new attempt began";
  ASSERT_TRUE(eventually([&] { return !lock->isLocked(); }));
  EXPECT_EQ(errors.count(), 0);
}

}  // namespace
}  // namespace ruvo::test
