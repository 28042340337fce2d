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
  Result authenticate(const std::string&) override { return answer_; }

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
  struct Case {
    Result answer;
    bool confirmed;
  };
  for (const Case& c : {Case{Result::confirmed, true}, Case{Result::refused, false},
                        Case{Result::unavailable, false}}) {
    auto lock = makeLock(std::nullopt, c.answer);
    if (c.confirmed) {
      EXPECT_NO_THROW(finish(lock->confirmOwner("erase everything")));
    } else {
      EXPECT_VAULT_ERROR(finish(lock->confirmOwner("erase everything")), C::cancelled);
    }
  }
}

TEST_F(AppLockTest, PamWithoutAWayToAskConfirmsNobody) {
  platform::PamOwnerAuthenticator pam;
  EXPECT_NE(pam.authenticate("test"), Result::confirmed);
  AppLock lock(*vault, clock, std::make_shared<platform::PamOwnerAuthenticator>(), nullptr);
  EXPECT_VAULT_ERROR(finish(lock.confirmOwner("test")), C::cancelled);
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

TEST_F(AppLockTest, SessionSignalsOnTheBusLock) {
  PrivateBus bus;
  ASSERT_TRUE(bus.isUp());
  QDBusConnection emitter = bus.emitter();
  ASSERT_TRUE(emitter.registerService("org.freedesktop.login1"));
  ASSERT_TRUE(emitter.registerService("org.freedesktop.ScreenSaver"));
  const QString session = "/org/freedesktop/login1/session/_31";
  platform::SessionSignals sessionSignals(bus.listener(), bus.listener(), session);
  auto lock = makeLock(false, Result::confirmed, &sessionSignals);

  struct Case {
    const char* name;
    QString path;
    QString interface;
    QString member;
    QVariantList arguments;
    bool locks;
  };
  const Case cases[] = {
      {"waking",
       "/org/freedesktop/login1",
       "org.freedesktop.login1.Manager",
       "PrepareForSleep",
       {false},
       false},
      {"screen saver off",
       "/org/freedesktop/ScreenSaver",
       "org.freedesktop.ScreenSaver",
       "ActiveChanged",
       {false},
       false},
      {"sleep",
       "/org/freedesktop/login1",
       "org.freedesktop.login1.Manager",
       "PrepareForSleep",
       {true},
       true},
      {"session lock", session, "org.freedesktop.login1.Session", "Lock", {}, true},
      {"screen saver on",
       "/org/freedesktop/ScreenSaver",
       "org.freedesktop.ScreenSaver",
       "ActiveChanged",
       {true},
       true},
      {"screen saver on, short path",
       "/ScreenSaver",
       "org.freedesktop.ScreenSaver",
       "ActiveChanged",
       {true},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = locks;
    QDBusMessage message = QDBusMessage::createSignal(c.path, c.interface, c.member);
    message.setArguments(c.arguments);
    ASSERT_TRUE(emitter.send(message));
    if (c.locks) {
      EXPECT_TRUE(waitUntil([&] { return lock->isLocked(); }));
      EXPECT_EQ(locks, before + 1);
      lock->unlockWithPassphrase("pw");
    } else {
      // A signal that must not lock is followed by a round trip, so it has surely arrived.
      QDBusConnection probe = bus.listener();
      probe.call(QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetId"));
      QCoreApplication::processEvents();
      EXPECT_FALSE(lock->isLocked());
    }
  }
}

}  // namespace
}  // namespace ruvo::test
