#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QEvent>
#include <QProcess>

#include "FakeBiometricProvider.hpp"
#include "VaultFixture.hpp"
#include "platform/VirtualClock.hpp"
#include "store/AppLock.hpp"

namespace ruvo::test {
namespace {

using namespace std::chrono_literals;
using C = VaultError::Case;
using Result = platform::OwnerAuthenticator::Result;

class ScriptedAuthenticator final : public platform::OwnerAuthenticator {
 public:
  explicit ScriptedAuthenticator(Result answer) : answer_(answer) {}
  Result authenticate(const std::string&, const std::optional<std::string>& password) override {
    if (password) passwords.push_back(*password);
    return answer_;
  }
  std::vector<std::string> passwords;

 private:
  Result answer_;
};

// Runs a task to its end and rethrows its error. QCoro::waitFor itself never returns when the
// awaited coroutine throws, so the error is caught inside a wrapper that always finishes.
void finish(QCoro::Task<>&& task) {
  std::exception_ptr failure;
  auto wrapper = [&task, &failure]() -> QCoro::Task<> {
    try {
      co_await task;
    } catch (...) {
      failure = std::current_exception();
    }
  };
  QCoro::Task<> running = wrapper();
  QCoro::waitFor(running);
  if (failure) std::rethrow_exception(failure);
}

bool waitUntil(const std::function<bool()>& condition) {
  QDeadlineTimer deadline(5000);
  while (!condition() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return condition();
}

class AppLockTest : public VaultFixture {
 protected:
  AppLockTest() {
    makeVault(biometrics);
    keyring->put(VaultCore::passphraseAccount, quickItem(Bytes(32, 3), "pw"));
    vault->unlockWithPassphrase("pw");
  }
  std::unique_ptr<AppLock> makeLock(std::optional<bool> initiallyLocked = std::nullopt,
                                    Result ownerAnswer = Result::confirmed,
                                    platform::SessionSignals* sessionSignals = nullptr) {
    auto lock = std::make_unique<AppLock>(*vault, clock,
                                          std::make_shared<ScriptedAuthenticator>(ownerAnswer),
                                          sessionSignals, initiallyLocked);
    lock->onLock = [this] {
      ++locks;
      keyCachedAtLock = !vault->needsUnlock();
    };
    lock->onUnlock = [this, raw = lock.get()] {
      ++unlocks;
      lockedAtUnlock = raw->isLocked();
    };
    return lock;
  }

  std::shared_ptr<FakeBiometricProvider> biometrics = std::make_shared<FakeBiometricProvider>();
  platform::VirtualClock clock;
  int locks = 0;
  int unlocks = 0;
  bool keyCachedAtLock = false;
  bool lockedAtUnlock = true;
};

TEST_F(AppLockTest, StartsLockedOnlyWhenTheKeyIsProtectedAndNotCached) {
  EXPECT_FALSE(makeLock()->isLocked());
  vault->forgetKey();
  auto lock = makeLock();
  EXPECT_TRUE(lock->isLocked());
  EXPECT_TRUE(lock->hasPassphrase());
  EXPECT_FALSE(lock->hasBiometricUnlock());
  EXPECT_FALSE(makeLock(false)->isLocked());
}

TEST_F(AppLockTest, LockRunsOnLockWithTheKeyStillThereAndOnlyOnce) {
  auto lock = makeLock();
  lock->lock();
  EXPECT_TRUE(lock->isLocked());
  EXPECT_TRUE(keyCachedAtLock);
  EXPECT_TRUE(vault->needsUnlock());
  lock->lock();
  EXPECT_EQ(locks, 1);
}

TEST_F(AppLockTest, WithoutPassphraseNothingLocks) {
  vault->setPassphrase(std::nullopt);
  auto lock = makeLock();
  lock->idleLimitMinutes = [] { return 1; };
  lock->startActivityMonitoring();
  lock->lock();
  clock.advance(10min);
  EXPECT_FALSE(lock->isLocked());
  EXPECT_EQ(locks, 0);
}

TEST_F(AppLockTest, IdleLimitLocksAtTheFirstCheckPastIt) {
  auto lock = makeLock();
  lock->idleLimitMinutes = [] { return 5; };
  lock->startActivityMonitoring();
  lock->startActivityMonitoring();
  EXPECT_EQ(clock.pendingSleeps(), 1u) << "one idle loop";

  clock.advance(280s);
  EXPECT_FALSE(lock->isLocked());
  clock.advance(20s);
  EXPECT_TRUE(lock->isLocked());
  EXPECT_EQ(locks, 1);
}

TEST_F(AppLockTest, InputInTheAppRestartsTheIdleCount) {
  auto lock = makeLock();
  lock->idleLimitMinutes = [] { return 5; };
  lock->startActivityMonitoring();
  clock.advance(100s);
  QObject target;
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::KeyPress, QEvent::Wheel}) {
    QEvent input(type);
    QCoreApplication::sendEvent(&target, &input);
  }
  clock.advance(280s);
  EXPECT_FALSE(lock->isLocked());
  clock.advance(20s);
  EXPECT_TRUE(lock->isLocked());
}

TEST_F(AppLockTest, NoIdleLimitMeansNoIdleLocking) {
  for (std::optional<int> limit :
       {std::optional<int>(), std::optional<int>(0), std::optional<int>(-3)}) {
    auto lock = makeLock();
    lock->idleLimitMinutes = [limit] { return limit; };
    lock->startActivityMonitoring();
    clock.advance(24h);
    EXPECT_FALSE(lock->isLocked()) << limit.value_or(999);
  }
}

TEST_F(AppLockTest, UnlockWithPassphraseLowersTheLockBeforeOnUnlock) {
  auto lock = makeLock();
  lock->idleLimitMinutes = [] { return 5; };
  lock->startActivityMonitoring();
  lock->lock();
  clock.advance(1h);

  EXPECT_VAULT_ERROR(lock->unlockWithPassphrase("nope"), C::wrongPassphrase);
  EXPECT_TRUE(lock->isLocked());
  EXPECT_EQ(unlocks, 0);

  lock->unlockWithPassphrase("pw");
  EXPECT_FALSE(lock->isLocked());
  EXPECT_EQ(unlocks, 1);
  EXPECT_FALSE(lockedAtUnlock);
  clock.advance(280s);
  EXPECT_FALSE(lock->isLocked()) << "the idle count starts again at the unlock";
}

// The key derivation of a passphrase unlock must not freeze the window: the vault is asked on a
// worker thread, and the lock comes down on the GUI thread afterwards, as the synchronous unlock
// does it.
TEST_F(AppLockTest, BackgroundPassphraseUnlockDerivesOffTheGuiThread) {
  auto lock = makeLock();
  lock->lock();
  keyring->clearLog();

  EXPECT_VAULT_ERROR(finish(lock->unlockWithPassphraseInBackground("nope")), C::wrongPassphrase);
  EXPECT_TRUE(lock->isLocked());
  EXPECT_EQ(unlocks, 0);

  finish(lock->unlockWithPassphraseInBackground("pw"));
  EXPECT_FALSE(lock->isLocked());
  EXPECT_EQ(unlocks, 1);
  EXPECT_FALSE(lockedAtUnlock);

  int passphraseReads = 0;
  for (const auto& call : keyring->log()) {
    if (call.account != VaultCore::passphraseAccount) continue;
    ++passphraseReads;
    EXPECT_NE(call.thread, std::this_thread::get_id()) << "the vault was asked on the GUI thread";
  }
  EXPECT_GE(passphraseReads, 2);
  EXPECT_FALSE(vault->needsUnlock()) << "the key is cached";
}

TEST_F(AppLockTest, LockFailsClosedWhenTheKeyringCannotAnswer) {
  auto lock = makeLock();
  keyring->fail(MemoryKeyring::Operation::read, VaultCore::passphraseAccount,
                platform::keyringStatus::interactionNotAllowed);
  lock->lock();
  EXPECT_TRUE(lock->isLocked());
  EXPECT_EQ(locks, 1);
  keyring->clearFailures();
  EXPECT_TRUE(vault->needsUnlock()) << "the key was forgotten";
}

TEST_F(AppLockTest, ConfirmOwnerNeedsAPositiveAnswer) {
  vault->setPassphrase(std::nullopt);
  // A refusal, a declined question and a system that cannot ask are three cases, so that the
  // user learns why nothing happens (or, having declined, is told nothing).
  struct Case {
    Result answer;
    std::optional<C> error;
  };
  for (const Case& c :
       {Case{Result::confirmed, std::nullopt}, Case{Result::refused, C::ownerRefused},
        Case{Result::cancelled, C::cancelled}, Case{Result::unavailable, C::ownerUnconfirmable}}) {
    auto authenticator = std::make_shared<ScriptedAuthenticator>(c.answer);
    AppLock lock(*vault, clock, authenticator, nullptr);
    if (!c.error) {
      EXPECT_NO_THROW(finish(lock.confirmOwner("erase everything", "typed")));
    } else {
      EXPECT_VAULT_ERROR(finish(lock.confirmOwner("erase everything", "typed")), *c.error);
    }
    EXPECT_EQ(authenticator->passwords, std::vector<std::string>{"typed"})
        << "the typed password did not reach the system";
  }
  AppLock withoutSystem(*vault, clock, nullptr, nullptr);
  EXPECT_VAULT_ERROR(finish(withoutSystem.confirmOwner("erase everything")), C::ownerUnconfirmable);
}

TEST_F(AppLockTest, PamWithoutAWayToAskConfirmsNobody) {
  platform::PamOwnerAuthenticator pam;
  EXPECT_NE(pam.authenticate("test"), Result::confirmed);
  AppLock lock(*vault, clock, std::make_shared<platform::PamOwnerAuthenticator>(), nullptr);
  try {
    finish(lock.confirmOwner("test"));
    ADD_FAILURE() << "confirmed without asking anyone";
  } catch (const VaultError& error) {
    // Unanswerable where PAM asks; refused where the policy refuses without asking.
    EXPECT_TRUE(error.errorCase() == C::ownerUnconfirmable || error.errorCase() == C::ownerRefused)
        << error.what();
  }
}

TEST_F(AppLockTest, BiometricUnlockSwitchPromptAndChangedEnrolment) {
  auto lock = makeLock();
  lock->setBiometricUnlock(true);
  EXPECT_TRUE(lock->hasBiometricUnlock());
  finish(lock->confirmOwner("show the recovery code"));
  EXPECT_EQ(biometrics->prompts.load(), 1);

  lock->lock();
  finish(lock->unlockWithTouchID());
  EXPECT_FALSE(lock->isLocked());
  EXPECT_EQ(unlocks, 1);

  lock->lock();
  biometrics->enrolmentChanged = true;
  EXPECT_VAULT_ERROR(finish(lock->unlockWithTouchID()), C::biometricsChanged);
  EXPECT_FALSE(lock->hasBiometricUnlock());
  EXPECT_TRUE(lock->isLocked());

  biometrics->enrolmentChanged = false;
  lock->unlockWithPassphrase("pw");
  lock->setBiometricUnlock(true);
  lock->setBiometricUnlock(false);
  EXPECT_FALSE(lock->hasBiometricUnlock());
  EXPECT_FALSE(keyring->get(VaultCore::biometricAccount).has_value());
}

// A bus of the test's own: a dbus-daemon child, a connection that plays logind and the screen
// saver, and one that the app listens on.
class PrivateBus {
 public:
  PrivateBus() {
    daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
    if (!daemon_.waitForStarted(5000) || !daemon_.waitForReadyRead(5000)) return;
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
  }
  ~PrivateBus() {
    QDBusConnection::disconnectFromBus("ruvo-test-emitter");
    QDBusConnection::disconnectFromBus("ruvo-test-listener");
    daemon_.kill();
    daemon_.waitForFinished(5000);
  }
  bool isUp() const { return !address_.isEmpty(); }
  QDBusConnection emitter() { return QDBusConnection::connectToBus(address_, "ruvo-test-emitter"); }
  QDBusConnection listener() {
    return QDBusConnection::connectToBus(address_, "ruvo-test-listener");
  }

 private:
  QProcess daemon_;
  QString address_;
};

// Going to sleep and locking the session or the screen lock the app; waking and unlocking do not,
// but they are told on (a locked keyring may have been unlocked with the session).
TEST_F(AppLockTest, SessionSignalsOnTheBusLockAndTellOfWakingAndUnlocking) {
  PrivateBus bus;
  ASSERT_TRUE(bus.isUp());
  QDBusConnection emitter = bus.emitter();
  ASSERT_TRUE(emitter.registerService("org.freedesktop.login1"));
  ASSERT_TRUE(emitter.registerService("org.freedesktop.ScreenSaver"));
  const QString session = "/org/freedesktop/login1/session/_31";
  platform::SessionSignals sessionSignals(bus.listener(), bus.listener(), session);
  auto lock = makeLock(false, Result::confirmed, &sessionSignals);
  int wakes = 0;
  int unlocksOfTheSession = 0;
  QObject::connect(&sessionSignals, &platform::SessionSignals::woke, [&] { ++wakes; });
  QObject::connect(&sessionSignals, &platform::SessionSignals::screenUnlocked,
                   [&] { ++unlocksOfTheSession; });

  enum class Effect { locking, waking, unlocking };
  struct Case {
    const char* name;
    QString path;
    QString interface;
    QString member;
    QVariantList arguments;
    Effect effect;
  };
  const QString manager = "org.freedesktop.login1.Manager";
  const QString saver = "org.freedesktop.ScreenSaver";
  const Case cases[] = {
      {"waking", "/org/freedesktop/login1", manager, "PrepareForSleep", {false}, Effect::waking},
      {"screen saver off",
       "/org/freedesktop/ScreenSaver",
       saver,
       "ActiveChanged",
       {false},
       Effect::unlocking},
      {"session unlock",
       session,
       "org.freedesktop.login1.Session",
       "Unlock",
       {},
       Effect::unlocking},
      {"sleep", "/org/freedesktop/login1", manager, "PrepareForSleep", {true}, Effect::locking},
      {"session lock", session, "org.freedesktop.login1.Session", "Lock", {}, Effect::locking},
      {"screen saver on",
       "/org/freedesktop/ScreenSaver",
       saver,
       "ActiveChanged",
       {true},
       Effect::locking},
      {"screen saver on, short path",
       "/ScreenSaver",
       saver,
       "ActiveChanged",
       {true},
       Effect::locking},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = locks;
    const int wakesBefore = wakes;
    const int unlocksBefore = unlocksOfTheSession;
    QDBusMessage message = QDBusMessage::createSignal(c.path, c.interface, c.member);
    message.setArguments(c.arguments);
    ASSERT_TRUE(emitter.send(message));
    switch (c.effect) {
      case Effect::locking:
        EXPECT_TRUE(waitUntil([&] { return lock->isLocked(); }));
        EXPECT_EQ(locks, before + 1);
        lock->unlockWithPassphrase("pw");
        break;
      case Effect::waking:
        EXPECT_TRUE(waitUntil([&] { return wakes == wakesBefore + 1; }));
        break;
      case Effect::unlocking:
        EXPECT_TRUE(waitUntil([&] { return unlocksOfTheSession == unlocksBefore + 1; }));
        break;
    }
    if (c.effect != Effect::locking) {
      EXPECT_FALSE(lock->isLocked());
    }
    if (c.effect != Effect::waking) {
      EXPECT_EQ(wakes, wakesBefore);
    }
    if (c.effect != Effect::unlocking) {
      EXPECT_EQ(unlocksOfTheSession, unlocksBefore);
    }
  }
}

}  // namespace
}  // namespace ruvo::test
