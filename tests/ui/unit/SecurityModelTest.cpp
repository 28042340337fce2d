// The security tab: a passphrase only when typed twice alike (as the user counts characters),
// the confirmation before changing or removing it, the idle limit's choices and the notification
// switches.
#include <gtest/gtest.h>

#include "messenger/MessengerTestSupport.hpp"
#include "store/AppLock.hpp"
#include "ui/common/DesktopTexts.hpp"
#include "ui/settings/SecurityModel.hpp"
#include "ui/unit/AppTestSupport.hpp"

namespace ruvo::test {
namespace {

using OwnerAction = ConfirmOwnerModel::Action;

class SecurityModelTest : public ::testing::Test {
 protected:
  // The storage key is requested before the lock is built on the same vault. The model is then
  // built on that lock and on the rig's settings, so a test can change either side directly and
  // look at the other.
  SecurityModelTest() {
    world.vault->storageKey();
    lock = std::make_unique<AppLock>(*world.vault, world.clock, nullptr, nullptr, false);
    model = std::make_unique<SecurityModel>(*lock, rig.settings);
  }
  // This only says that no save is running any more. It is also true when none was started or when
  // the save failed, so callers check the outcome themselves.
  bool saved() {
    return eventually([&] { return !model->saving(); });
  }
  // Both fields get the same text, so the save can start. The assertion sits in a helper: a
  // failure marks the test as failed but returns only from here. A save that ends in an error
  // passes too, which the failing keyring test relies on.
  void turnOn(const QString& passphrase) {
    model->setNewPassphrase(passphrase);
    model->setConfirmPassphrase(passphrase);
    model->save();
    ASSERT_TRUE(saved());
  }

  // Members are destroyed in reverse order: the model goes before the lock it refers to, and both
  // go before the rig and the world that hold the settings and the vault. Keep this order when
  // adding members.
  AppWorld world;
  MessengerRig rig;
  std::unique_ptr<AppLock> lock;
  std::unique_ptr<SecurityModel> model;
};

// The model is driven through its setters alone and nothing is saved, so one model serves all
// cases: each round overwrites both fields.
TEST(SecurityModelAcceptance, EightCharactersAsSeenTypedTwiceAlike) {
  AppWorld world;
  MessengerRig rig;
  AppLock lock(*world.vault, world.clock, nullptr, nullptr, false);
  SecurityModel model(lock, rig.settings);
  // Eight characters as seen, but 26 UTF-16 units: 4 for the thumb with its skin tone, 8 for the
  // joined family, 4 for the flag and 2 for each of the five faces. Cutting the last 2 units below
  // removes one whole face and leaves seven characters, which is too short although 24 units
  // remain.
  const QString emoji8 =
      QString::fromUtf8("👍🏽👨‍👩‍👧🇩🇪😀😀😀😀😀");
  // The same word spelt with one code point for the accented letter and, below, with a plain e
  // plus a combining accent. The two strings differ unit by unit but have to count as alike.
  const QString cafeComposed = QString::fromUtf8("caf\u00e9 au lait");
  const QString cafeDecomposed = QString::fromUtf8("cafe\u0301 au lait");
  struct Case {
    QString typed;
    QString again;
    bool acceptable;
    // The confirmation can no longer become the passphrase: the hint shows.
    bool mismatch;
  };
  // The hint depends on whether the second text is still a beginning of the first: "1234" can grow
  // into "12345678", "1243" can't. Length is a separate matter, so "1234567" twice is refused
  // without a hint. Spaces count: a leading one makes " 1234567" eight characters long, and a
  // trailing one in the second field only is a mismatch.
  for (const Case& c :
       {Case{"1234567", "1234567", false, false}, Case{"12345678", "12345678", true, false},
        Case{"12345678", "", false, false}, Case{"12345678", "12345679", false, true},
        Case{"12345678", "12345678 ", false, true}, Case{emoji8, emoji8, true, false},
        Case{emoji8.left(emoji8.size() - 2), emoji8.left(emoji8.size() - 2), false, false},
        Case{cafeComposed, cafeDecomposed, true, false}, Case{" 1234567", " 1234567", true, false},
        // Still being typed: no hint yet.
        Case{"12345678", "1234", false, false}, Case{"", "", false, false},
        Case{"12345678", "1243", false, true}, Case{"", "1", false, true}}) {
    model.setNewPassphrase(c.typed);
    model.setConfirmPassphrase(c.again);
    EXPECT_EQ(model.acceptable(), c.acceptable)
        << c.typed.toStdString() << " / " << c.again.toStdString();
    EXPECT_EQ(model.saveEnabled(), c.acceptable);
    EXPECT_EQ(model.mismatchText(),
              c.mismatch ? QStringLiteral("The passphrases don't match.") : QString())
        << c.typed.toStdString() << " / " << c.again.toStdString();
  }
}

// Walks one model through the whole life of a passphrase: set, change begun and cancelled,
// removed. Each stage starts from the state the one before left, so the order of the blocks
// matters.
TEST_F(SecurityModelTest, OnNeedsNoConfirmationChangingAndTurningOffDo) {
  EXPECT_TRUE(model->editorShown());
  EXPECT_EQ(model->saveTitle(), "Turn On App Lock");
  // Long enough, but the second field is still empty, so save() must return without starting
  // anything.
  model->setNewPassphrase("12345678");
  model->save();
  EXPECT_FALSE(model->saving()) << "saved a passphrase typed once";
  EXPECT_FALSE(world.vault->hasPassphrase());

  // The composed confirmation counts as the same; what was typed first is what is saved.
  model->setNewPassphrase(QString::fromUtf8("cafe\u0301 au lait"));
  model->setConfirmPassphrase(QString::fromUtf8("caf\u00e9 au lait"));
  model->save();
  ASSERT_TRUE(saved());
  // The vault and the lock are asked separately, because the lock has to learn of a passphrase
  // that was saved after it was built.
  EXPECT_TRUE(world.vault->hasPassphrase());
  EXPECT_TRUE(lock->hasPassphrase());
  EXPECT_EQ(model->message(), "Passphrase saved.");
  EXPECT_FALSE(model->editorShown());
  EXPECT_FALSE(model->confirming());
  // Checks the stored secret itself with the decomposed spelling, the one typed into the first
  // field.
  EXPECT_NO_THROW(world.vault->checkPassphrase("cafe\u0301 au lait"));

  model->askToChange();
  EXPECT_TRUE(model->confirming());
  EXPECT_EQ(model->confirmAction(), OwnerAction::ChangePassphrase);
  model->confirmationClosed();
  EXPECT_FALSE(model->editorShown()) << "closing the confirmation changed something";
  // The action comes as an argument, after the confirmation was already closed. The model
  // therefore can't depend on the confirmation still being open when the owner's approval arrives.
  model->ownerConfirmed(OwnerAction::ChangePassphrase);
  EXPECT_TRUE(model->editorShown());
  EXPECT_TRUE(model->editing());
  EXPECT_EQ(model->saveTitle(), "Change Passphrase");
  model->setNewPassphrase("something else");
  model->cancelEditing();
  EXPECT_FALSE(model->editing());
  EXPECT_TRUE(model->newPassphrase().isEmpty());
  EXPECT_EQ(model->message(), "Passphrase saved.") << "Cancel changed the message";

  // The backup tab's actions do nothing here.
  model->ownerConfirmed(OwnerAction::EraseEverything);
  EXPECT_FALSE(model->editorShown());

  model->askToTurnOff();
  EXPECT_EQ(model->confirmAction(), OwnerAction::TurnOffLock);
  model->confirmationClosed();
  model->ownerConfirmed(OwnerAction::TurnOffLock);
  // Removal runs through the same saving state as setting a passphrase, so it has to be awaited
  // before the vault is read.
  ASSERT_TRUE(saved());
  EXPECT_FALSE(world.vault->hasPassphrase());
  EXPECT_FALSE(lock->hasPassphrase());
  // The editor shows for two reasons: there is no passphrase yet, or a change was approved. Here
  // it is the first, hence editing() is false.
  EXPECT_TRUE(model->editorShown());
  EXPECT_FALSE(model->editing());
  EXPECT_EQ(model->saveTitle(), "Turn On App Lock");
  EXPECT_EQ(model->message(), "App lock is off.");
}

TEST_F(SecurityModelTest, AFailedSaveShowsWhyAndKeepsWhatWasTyped) {
  // Makes adding the passphrase's keyring entry fail, so the save starts normally and breaks only
  // when it reaches the keyring.
  world.keyring->fail(MemoryKeyring::Operation::add, VaultCore::passphraseAccount,
                      platform::keyringStatus::interactionNotAllowed);
  turnOn("12345678");
  EXPECT_EQ(model->message(), DesktopTexts::adapt(QString::fromStdString(
                                  VaultError(VaultError::Case::keychainUnavailable).what())));
  EXPECT_EQ(model->newPassphrase(), "12345678");
  EXPECT_EQ(model->confirmPassphrase(), "12345678");
  EXPECT_FALSE(lock->hasPassphrase());
}

TEST_F(SecurityModelTest, LockingDropsWhatWasTyped) {
  turnOn("12345678");
  // Opens the editor without asking first; with a passphrase set, the approval is what makes it
  // editable.
  model->ownerConfirmed(OwnerAction::ChangePassphrase);
  model->setNewPassphrase("half typed");
  model->setConfirmPassphrase("half");
  // The fields are checked right after this call with no event loop turn in between, so they have
  // to be emptied while the lock closes.
  lock->lock();
  ASSERT_TRUE(lock->isLocked());
  EXPECT_TRUE(model->newPassphrase().isEmpty());
  EXPECT_TRUE(model->confirmPassphrase().isEmpty());
  EXPECT_FALSE(model->editing());
}

TEST_F(SecurityModelTest, IdleLimitChoicesAndAnOddStoredValue) {
  struct Case {
    std::int64_t stored;
    int index;
  };
  // The index is a position in the list of choices, not a number of minutes: 5, 15 and 60 come
  // first and 0 is last. A stored 30 matches none of them and gives -1, no selection.
  for (const Case& c : {Case{5, 0}, Case{15, 1}, Case{60, 2}, Case{0, 3}, Case{30, -1}}) {
    rig.settings.setAutoLockMinutes(c.stored);
    EXPECT_EQ(model->autoLockIndex(), c.index) << c.stored;
  }
  EXPECT_EQ(rig.settings.autoLockMinutes(), 30) << "an odd value was rewritten";
  // One past the last choice. The 30 left by the loop's last round must survive it.
  model->setAutoLockIndex(4);
  EXPECT_EQ(rig.settings.autoLockMinutes(), 30);
  model->setAutoLockIndex(3);
  EXPECT_EQ(rig.settings.autoLockMinutes(), 0) << "\"Never\" stores 0";
  EXPECT_EQ(rig.scratch.defaults.integer("autoLockMinutes"), 0);
}

TEST_F(SecurityModelTest, PreviewsFollowNotificationsWithoutLosingTheirValue) {
  model->setPreviews(true);
  // previews() is the stored choice, while previewsEnabled() says whether the switch can be used.
  // Only the second follows the notifications, so turning them on again brings back the user's
  // earlier choice.
  model->setNotificationsEnabled(false);
  EXPECT_FALSE(model->previewsEnabled());
  EXPECT_TRUE(model->previews()) << "turning notifications off changed the previews";
  EXPECT_FALSE(rig.settings.notificationsEnabled());
  model->setNotificationsEnabled(true);
  EXPECT_TRUE(model->previewsEnabled());
  EXPECT_TRUE(rig.settings.notificationPreviews());

  // The capture setting is shown as stored, never offered as working here.
  rig.settings.setHideFromScreenCapture(true);
  EXPECT_TRUE(model->hideFromCapture());
  EXPECT_FALSE(model->captureSupported());
  EXPECT_FALSE(model->biometricAvailable());
  EXPECT_EQ(model->appLockFooter().contains("Ctrl+Shift+L"), true);
  EXPECT_FALSE(model->appLockFooter().contains("Mac"));
}

}  // namespace
}  // namespace ruvo::test
