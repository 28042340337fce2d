// The owner confirmation: the passphrase while the app lock is on, the account password through
// the system otherwise, and a system that cannot ask, which confirms nothing and says why.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "crypto/VaultError.hpp"
#include "store/AppLock.hpp"
#include "ui/settings/ConfirmOwnerModel.hpp"
#include "ui/unit/AppTestSupport.hpp"

namespace ruvo::test {
namespace {

using OwnerAction = ConfirmOwnerModel::Action;
using Result = platform::OwnerAuthenticator::Result;

// The system's authentication as scripted answers (PAM itself is driven by the window test).
// An answer can be held back, so that a check is surely still under way while the test acts: an
// answer given at once may reach the model before the check is even awaited on a busy machine.
class ScriptedOwner final : public platform::OwnerAuthenticator {
 public:
  explicit ScriptedOwner(Result first) : answer(first) {}
  ~ScriptedOwner() override { release(); }
  // Notes the question before it waits, so questions() already lists a check that is still held
  // back. The answer is read only after the wait, so one set during a hold is the one returned. A
  // missing password is noted as an empty string and can't be told from an empty one.
  Result authenticate(const std::string& reason,
                      const std::optional<std::string>& password) override {
    std::unique_lock guard(mutex);
    asked.push_back({reason, password.value_or("")});
    // The wait gives up the mutex while it blocks, so the test can still call questions() and
    // release(). With no hold on, the condition is true at once and nothing blocks.
    released.wait(guard, [&] { return !held; });
    return answer;
  }
  // Hands out a copy made under the mutex, as a check on another thread may be adding to the list.
  std::vector<std::pair<std::string, std::string>> questions() {
    std::lock_guard guard(mutex);
    return asked;
  }
  void hold() {
    std::lock_guard guard(mutex);
    held = true;
  }
  void release() {
    {
      std::lock_guard guard(mutex);
      held = false;
    }
    // Wakes every waiter, since an abandoned check and a newer one can both be held. The mutex is
    // given up first, so a woken thread can take it straight away.
    released.notify_all();
  }

  // Atomic because tests assign it directly, without taking the mutex that authenticate() holds
  // when it reads it.
  std::atomic<Result> answer;
  std::mutex mutex;
  std::condition_variable released;
  bool held = false;
  // Guarded by the mutex and never emptied: it grows over the owner's whole life, so a test that
  // keeps one owner for several checks must count them all.
  std::vector<std::pair<std::string, std::string>> asked;
};

class ConfirmOwnerModelTest : public ::testing::Test {
 protected:
  // Takes whether the app lock is on and the system's answer; makes the lock and the model.
  void make(bool appLock, Result answer = Result::confirmed) {
    // make(false) only skips this step; it doesn't take the passphrase off a world that an earlier
    // make(true) protected.
    if (appLock) world.protectWithPassphrase();
    owner = std::make_shared<ScriptedOwner>(answer);
    lock = std::make_unique<AppLock>(*world.vault, world.clock, owner, nullptr, false);
    model = std::make_unique<ConfirmOwnerModel>(*lock, world.clock);
    // Each make() brings new spies along with the new model, so in tests that loop over cases the
    // counts start at zero again.
    dismissed = std::make_unique<QSignalSpy>(model.get(), &ConfirmOwnerModel::dismissRequested);
    confirmed = std::make_unique<QSignalSpy>(model.get(), &ConfirmOwnerModel::confirmed);
  }
  // Tells only that no check is running, not how it ended; it also holds when none was started.
  bool settled() {
    return eventually([&] { return !model->working(); });
  }

  // Declared first so that it is destroyed last: the lock is built on its vault and clock, and the
  // model on the lock and the clock.
  AppWorld world;
  std::shared_ptr<ScriptedOwner> owner;
  std::unique_ptr<AppLock> lock;
  std::unique_ptr<ConfirmOwnerModel> model;
  std::unique_ptr<QSignalSpy> dismissed;
  std::unique_ptr<QSignalSpy> confirmed;
};

TEST_F(ConfirmOwnerModelTest, EachActionHasItsTitleAndHandsItsReasonToTheSystem) {
  struct Case {
    OwnerAction action;
    const char* title;
    const char* reason;
  };
  for (const Case& c :
       {Case{OwnerAction::TurnOffLock, "Turn off app lock?", "turn off Ruvo's app lock"},
        Case{OwnerAction::ChangePassphrase, "Change your passphrase", "change Ruvo's passphrase"},
        Case{OwnerAction::MoveToBackup, "Move Ruvo to a backup",
             "move all of your chats to a backup"},
        Case{OwnerAction::EraseEverything, "Erase Ruvo from this computer",
             "erase all of your chats from this computer"}}) {
    // A new owner for each case, which is why exactly one question is expected below every time.
    make(false);
    model->begin(c.action);
    EXPECT_EQ(model->title(), c.title);
    model->setAccountPassword("secret");
    model->confirm();
    ASSERT_TRUE(settled());
    ASSERT_EQ(owner->questions().size(), 1u);
    EXPECT_EQ(owner->questions()[0].first, c.reason);
    EXPECT_EQ(owner->questions()[0].second, "secret") << "the typed password was not handed on";
  }
}

TEST_F(ConfirmOwnerModelTest, ThePassphraseConfirmsOnce350MillisecondsAfterTheSheetClosed) {
  make(true);
  model->begin(OwnerAction::ChangePassphrase);
  EXPECT_TRUE(model->usesPassphrase());
  EXPECT_EQ(model->prompt(), "Enter your passphrase to confirm it's you.");
  EXPECT_FALSE(model->touchIdOffered());
  EXPECT_FALSE(model->continueEnabled()) << "Continue with an empty field";

  // Wrong: the vault's text, an empty field, the sheet stays.
  model->setPassphrase("not it");
  EXPECT_TRUE(model->continueEnabled());
  model->confirm();
  // Checked before the event loop runs again, so confirm() itself must mark the check as under
  // way, not the check's later progress.
  EXPECT_FALSE(model->continueEnabled()) << "a second check could start";
  ASSERT_TRUE(settled());
  EXPECT_EQ(model->error(), "That passphrase isn't right.");
  EXPECT_TRUE(model->passphrase().isEmpty());
  EXPECT_EQ(dismissed->count(), 0);

  // Return on the empty field still checks, and is refused.
  model->submit();
  ASSERT_TRUE(settled());
  EXPECT_EQ(dismissed->count(), 0);

  model->setPassphrase("pw");
  model->confirm();
  ASSERT_TRUE(eventually([&] { return dismissed->count() == 1; }));
  EXPECT_EQ(confirmed->count(), 0) << "confirmed while the sheet was still open";
  EXPECT_TRUE(model->passphrase().isEmpty()) << "the passphrase outlived its use";
  // The test's clock moves only by hand: 349 ms leaves the delay one short, and the single
  // millisecond further down completes the 350.
  world.clock.advance(std::chrono::milliseconds(349));
  // Gives a confirmation that came too early the chance to arrive; without this the count could be
  // zero merely because nothing had been delivered yet.
  QCoreApplication::processEvents();
  EXPECT_EQ(confirmed->count(), 0);
  world.clock.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(eventually([&] { return confirmed->count() == 1; }));
  EXPECT_EQ(confirmed->at(0).at(0).value<OwnerAction>(), OwnerAction::ChangePassphrase);
  model->confirm();
  model->submit();
  world.clock.advance(std::chrono::seconds(1));
  QCoreApplication::processEvents();
  EXPECT_EQ(confirmed->count(), 1) << "confirmed twice";
  EXPECT_TRUE(owner->questions().empty()) << "the system was asked while the app lock is on";
}

// Cancel or Escape while the check runs, or the sheet opened for another action meanwhile: that
// check confirms nothing.
TEST_F(ConfirmOwnerModelTest, ACheckUnderWayWhenTheSheetClosesOrOpensAgainConfirmsNothing) {
  // Made once for both rounds, so the second starts with the model the first one abandoned, and
  // the owner's list of questions carries over.
  make(false);
  for (const bool reopened : {false, true}) {
    model->begin(OwnerAction::TurnOffLock);
    model->setAccountPassword("secret");
    // The hold must be on before confirm(), or the answer could arrive before the sheet is closed
    // or opened again.
    owner->hold();
    model->confirm();
    EXPECT_TRUE(model->working());
    if (reopened) {
      model->begin(OwnerAction::EraseEverything);
    } else {
      model->abandon();
    }
    // The model stops waiting at once, although authenticate() is still blocked by the hold.
    EXPECT_FALSE(model->working()) << reopened;
    // The list carries over: one question after the abandoned round, two after the reopened one.
    const std::size_t asked = reopened ? 2 : 1;
    // Makes sure the check has really reached the system before it is let go, so that its answer
    // comes after the sheet was closed or reopened.
    ASSERT_TRUE(eventually([&] { return owner->questions().size() == asked; }));
    owner->release();
    // Nothing is meant to happen, so there is no signal to wait for; real time is given for the
    // late answer to come back. The clock then moves a second, well past the 350 ms, so a
    // confirmation wrongly scheduled would show.
    QTest::qWait(200);
    world.clock.advance(std::chrono::seconds(1));
    QCoreApplication::processEvents();
    EXPECT_EQ(dismissed->count(), 0) << reopened;
    EXPECT_EQ(confirmed->count(), 0) << reopened;
  }
  // The later opening asks anew and confirms its own action.
  model->setAccountPassword("secret");
  // No begin() here: the sheet is still open for erasing from the second round, and that is the
  // action confirmed.
  model->confirm();
  ASSERT_TRUE(eventually([&] { return dismissed->count() == 1; }));
  world.clock.advance(std::chrono::milliseconds(350));
  ASSERT_TRUE(eventually([&] { return confirmed->count() == 1; }));
  EXPECT_EQ(confirmed->at(0).at(0).value<OwnerAction>(), OwnerAction::EraseEverything);
}

TEST_F(ConfirmOwnerModelTest, WithoutAppLockTheSystemDecides) {
  struct Case {
    Result answer;
    const char* error;  // empty: none
    bool confirms;
  };
  // A refusal (a wrong password, or the system's policy) says so; a declined question does not.
  for (const Case& c :
       {Case{Result::confirmed, "", true},
        Case{Result::refused, "Your account password wasn't accepted. Check it and try again.",
             false},
        Case{Result::cancelled, "", false},
        Case{Result::unavailable,
             "This computer can't confirm it's you. Turn on app lock in Settings \u25B8 Security "
             "to confirm with your passphrase.",
             false}}) {
    make(false, c.answer);
    model->begin(OwnerAction::EraseEverything);
    EXPECT_FALSE(model->usesPassphrase());
    EXPECT_EQ(model->prompt(), "Confirm it's you with your account password.");
    EXPECT_EQ(model->fieldLabel(), "Your account password");
    EXPECT_FALSE(model->continueEnabled());
    model->setAccountPassword("hunter22");
    model->confirm();
    ASSERT_TRUE(settled());
    // Advanced for every answer, so that a refusal that wrongly started the delay would be caught
    // as well.
    world.clock.advance(ConfirmOwnerModel::confirmDelay);
    if (c.confirms) {
      ASSERT_TRUE(eventually([&] { return confirmed->count() == 1; }));
    } else {
      QCoreApplication::processEvents();
      EXPECT_EQ(confirmed->count(), 0) << static_cast<int>(c.answer);
      EXPECT_EQ(dismissed->count(), 0);
      // Compares two truths: for refused and cancelled the field must be empty, for unavailable it
      // must still hold "hunter22".
      EXPECT_TRUE(model->accountPassword().isEmpty() == (c.answer != Result::unavailable))
          << "a refusal or a declined question empties the field; a system that cannot ask "
             "keeps it";
    }
    // Checked for the confirmed case too, which leaves no message. The text is decoded as UTF-8
    // because of the arrow in the unavailable one.
    EXPECT_EQ(model->error(), QString::fromUtf8(c.error));
  }
}

TEST_F(ConfirmOwnerModelTest, EachAnswerReplacesTheEarlierMessageAndANewRequestStartsAfresh) {
  make(false, Result::unavailable);
  model->begin(OwnerAction::MoveToBackup);
  model->setAccountPassword("a");
  model->confirm();
  ASSERT_TRUE(settled());
  EXPECT_FALSE(model->error().isEmpty());
  // Changed only once the earlier check has settled, so each check gets the answer meant for it.
  owner->answer = Result::refused;
  model->setAccountPassword("b");
  model->confirm();
  ASSERT_TRUE(settled());
  EXPECT_EQ(model->error(), "Your account password wasn't accepted. Check it and try again.");
  owner->answer = Result::cancelled;
  // Typed again because the refusal emptied the field.
  model->setAccountPassword("b");
  model->confirm();
  ASSERT_TRUE(settled());
  EXPECT_TRUE(model->error().isEmpty()) << "a declined question left the earlier message";

  // This answer leaves both a message and the typed "c" behind, so the new request has both to
  // clear.
  owner->answer = Result::unavailable;
  model->setAccountPassword("c");
  model->confirm();
  ASSERT_TRUE(settled());
  model->begin(OwnerAction::EraseEverything);
  EXPECT_TRUE(model->error().isEmpty());
  EXPECT_TRUE(model->accountPassword().isEmpty());
  EXPECT_EQ(model->action(), OwnerAction::EraseEverything);
}

}  // namespace
}  // namespace ruvo::test
