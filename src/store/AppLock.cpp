/*
 * Keeps the app's locked state and moves it between locked and unlocked around the vault's key.
 * Session signals and the idle loop lead to `lock`; the unlocking methods let the vault do its
 * work and reach `finishUnlock` only when it did not throw. The coroutine methods run vault calls
 * on the thread pool and touch this object again only after the await, so the vault must outlive
 * work still running. The cached passphrase and biometric flags follow the vault through
 * `refresh`.
 */
#include "store/AppLock.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>

#include <QCoroFuture>

#include "platform/crypto/PlatformCrypto.hpp"

namespace ruvo {

namespace {

// Runs `work` on the shared thread pool and resumes on the caller's thread with its exception,
// if any; QFuture would turn a plain std::exception into an opaque one.
struct Outcome {
  std::exception_ptr failure;
};

// g++ 12 destroys temporaries of a co_await expression twice: callers keep the callable and the
// future in named locals and await the future alone.
template <typename Work>
QFuture<Outcome> offMainThread(Work work) {
  return QtConcurrent::run([work = std::move(work)]() -> Outcome {
    Outcome outcome;
    try {
      work();
    } catch (...) {
      outcome = {std::current_exception()};
    }
    // Reached after success and failure alike, because the catch above lets nothing escape; it has
    // to run on the pool thread that did the work.
    platform::releaseThreadState();
    return outcome;
  });
}

// Takes a secret text; returns one copy to share with a worker, wiped when the last holder
// lets go.
std::shared_ptr<std::optional<std::string>> heldSecret(std::optional<std::string> secret) {
  return std::shared_ptr<std::optional<std::string>>(
      new std::optional<std::string>(std::move(secret)), [](std::optional<std::string>* held) {
        // The wipe comes before the delete, while the buffer still belongs to the string. An empty
        // optional has nothing to wipe.
        if (*held) platform::secureWipe((*held)->data(), (*held)->size());
        delete held;
      });
}

}  // namespace

AppLock::AppLock(VaultCore& vault, platform::Clock& clock,
                 std::shared_ptr<platform::OwnerAuthenticator> authenticator,
                 platform::SessionSignals* sessionSignals, std::optional<bool> initiallyLocked,
                 QObject* parent)
    : QObject(parent),
      vault_(vault),
      clock_(clock),
      authenticator_(std::move(authenticator)),
      isLocked_(vault.needsUnlock()),
      hasPassphrase_(vault.hasPassphrase()),
      hasBiometricUnlock_(vault.hasBiometricUnlock()),
      lastActivity_(clock.continuousNow()) {
  // A given value overrides what the vault reported; without one, the vault's answer stands.
  if (initiallyLocked) isLocked_ = *initiallyLocked;
  if (sessionSignals != nullptr) {
    connect(sessionSignals, &platform::SessionSignals::sleeping, this, &AppLock::lock);
    connect(sessionSignals, &platform::SessionSignals::screenLocked, this, &AppLock::lock);
    connect(sessionSignals, &platform::SessionSignals::displaySleeping, this, &AppLock::lock);
  }
}

AppLock::~AppLock() {
  if (activityMonitor_ && QCoreApplication::instance() != nullptr) {
    QCoreApplication::instance()->removeEventFilter(this);
  }
  // The idle loop shares this handle, so it can still see the cancellation after this object is
  // gone.
  if (idleTimer_) idleTimer_->cancel();
}

void AppLock::lock() {
  // Ask the keyring; when it cannot answer, trust the last known answer rather than stay open.
  const bool passphraseSet = vault_.passphraseItemState().value_or(hasPassphrase_);
  // Without a passphrase the app stays open.
  if (!passphraseSet) return;
  if (isLocked_) return;
  // The callback runs while the vault still has its key and `isLocked_` is still false; listeners
  // of the signal run after the key is forgotten.
  if (onLock) onLock();
  vault_.forgetKey();
  setLocked(true);
}

void AppLock::startActivityMonitoring() {
  if (activityMonitor_) return;
  activityMonitor_ = true;
  if (QCoreApplication::instance() != nullptr)
    QCoreApplication::instance()->installEventFilter(this);
  idleTimer_ = std::make_shared<platform::CancelHandle>();
  // The returned task is dropped: a QCoro task starts at once and goes on without its handle,
  // until the cancellation or the end of this object stops it.
  runIdleLoop();
}

QCoro::Task<> AppLock::runIdleLoop() {
  // This object can be destroyed during the sleep, so what the loop needs afterwards is copied
  // into locals first. The clock is held by reference and must outlive the loop.
  QPointer<AppLock> self(this);
  const std::shared_ptr<platform::CancelHandle> cancel = idleTimer_;
  platform::Clock& clock = clock_;
  while (!cancel->isCancelled()) {
    QCoro::Task<bool> sleeping = clock.sleep(idleCheckInterval, cancel);
    co_await sleeping;
    if (cancel->isCancelled() || !self) co_return;
    self->idleCheck();
  }
}

void AppLock::idleCheck() {
  const platform::Clock::Duration now = clock_.continuousNow();
  // Uses the cached flag, so a periodic check does not query the keyring; `lock` asks it before
  // acting.
  if (!hasPassphrase_ || isLocked_) return;
  const std::optional<int> limit = idleLimitMinutes ? idleLimitMinutes() : std::nullopt;
  if (!limit || *limit < 1) return;
  // With a limit of 5 minutes, a check 4:50 after the last activity does nothing and one at 5:10
  // locks. The lock can thus come later than the limit, at the first check past it.
  if (now - lastActivity_ >= std::chrono::minutes(*limit)) lock();
}

void AppLock::noteActivity() { lastActivity_ = clock_.continuousNow(); }

// Presses, keys and the wheel count as activity, mere pointer movement does not. The event is only
// observed and goes on to its receiver.
bool AppLock::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::Wheel:
      noteActivity();
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

void AppLock::finishUnlock() {
  // Restarts the idle time before unlocking; otherwise an idle check soon after a long lock could
  // lock the app again at once.
  lastActivity_ = clock_.continuousNow();
  setLocked(false);
  if (onUnlock) onUnlock();
}

void AppLock::unlockWithPassphrase(const std::string& passphrase) {
  vault_.unlockWithPassphrase(passphrase);
  finishUnlock();
}

QCoro::Task<> AppLock::unlockWithPassphraseInBackground(std::string passphrase) {
  QPointer<AppLock> self(this);
  VaultCore* vault = &vault_;
  // The callable holds a share too, so the text is wiped only after both the worker and this
  // coroutine have let go.
  std::shared_ptr<std::optional<std::string>> text = heldSecret(std::move(passphrase));
  auto unlock = [vault, text] { vault->unlockWithPassphrase(**text); };
  QFuture<Outcome> running = offMainThread(unlock);
  const Outcome outcome = co_await running;
  // If this object is gone, the task ends quietly: there is no state left to change, and a failure
  // is not reported either.
  if (!self) co_return;
  if (outcome.failure) std::rethrow_exception(outcome.failure);
  self->finishUnlock();
}

QCoro::Task<> AppLock::unlockWithTouchID() {
  QPointer<AppLock> self(this);
  VaultCore* vault = &vault_;
  auto unlock = [vault] { vault->unlockWithTouchID(touchIDReason); };
  QFuture<Outcome> running = offMainThread(unlock);
  const Outcome outcome = co_await running;
  const std::exception_ptr failure = outcome.failure;
  if (!self) co_return;
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const VaultError& error) {
      // The vault's biometric state may no longer match the cached flag, so it is reread before
      // the caller gets the same error.
      if (error.errorCase() == VaultError::Case::biometricsChanged) self->refresh();
      throw;
    }
  }
  self->finishUnlock();
}

void AppLock::refresh() {
  setHasPassphrase(vault_.hasPassphrase());
  setHasBiometricUnlock(vault_.hasBiometricUnlock());
}

QCoro::Task<> AppLock::confirmOwner(QString reason, std::optional<std::string> password) {
  QPointer<AppLock> self(this);
  const std::string text = reason.toStdString();
  std::shared_ptr<std::optional<std::string>> typed = heldSecret(std::move(password));
  // With biometric unlock on, the vault's own check decides: its failure goes to the caller, with
  // no fallback to the password. Success leaves `isLocked_` as it is.
  if (hasBiometricUnlock_) {
    VaultCore* vault = &vault_;
    auto unlock = [vault, text] { vault->unlockWithTouchID(text); };
    QFuture<Outcome> running = offMainThread(unlock);
    const Outcome outcome = co_await running;
    if (outcome.failure) std::rethrow_exception(outcome.failure);
    co_return;
  }
  // The owner is confirmed only by a positive answer: a system that cannot ask confirms nothing,
  // and says so, since the user can do nothing about it but turn on the app lock.
  std::shared_ptr<platform::OwnerAuthenticator> authenticator = authenticator_;
  // Starts as unavailable, so a missing authenticator ends in the last throw below. It is shared
  // because the worker writes it and this coroutine reads it after the await.
  auto result = std::make_shared<platform::OwnerAuthenticator::Result>(
      platform::OwnerAuthenticator::Result::unavailable);
  auto ask = [authenticator, text, result, typed] {
    if (authenticator) *result = authenticator->authenticate(text, *typed);
  };
  QFuture<Outcome> running = offMainThread(ask);
  const Outcome outcome = co_await running;
  using Result = platform::OwnerAuthenticator::Result;
  if (!outcome.failure && *result == Result::confirmed) co_return;
  if (!outcome.failure && *result == Result::refused) {
    throw VaultError(VaultError::Case::ownerRefused);
  }
  if (!outcome.failure && *result == Result::cancelled) {
    throw VaultError(VaultError::Case::cancelled);
  }
  // Left for an unavailable system and for an authenticator that threw; the original exception is
  // replaced by this one.
  throw VaultError(VaultError::Case::ownerUnconfirmable);
}

// Changes no lock state: a normal return means the vault accepted the passphrase, an exception
// that it did not or could not check. Nothing here uses this object after the await, so no guard
// is needed.
QCoro::Task<> AppLock::checkPassphraseInBackground(std::string passphrase) {
  VaultCore* vault = &vault_;
  std::shared_ptr<std::optional<std::string>> text = heldSecret(std::move(passphrase));
  auto check = [vault, text] { vault->checkPassphrase(**text); };
  QFuture<Outcome> running = offMainThread(check);
  const Outcome outcome = co_await running;
  if (outcome.failure) std::rethrow_exception(outcome.failure);
}

QCoro::Task<> AppLock::setPassphraseInBackground(std::optional<std::string> passphrase) {
  QPointer<AppLock> self(this);
  VaultCore* vault = &vault_;
  std::shared_ptr<std::optional<std::string>> text = heldSecret(std::move(passphrase));
  auto set = [vault, text] { vault->setPassphrase(*text); };
  QFuture<Outcome> running = offMainThread(set);
  const Outcome outcome = co_await running;
  // A failure is reported even when this object is gone; only the refresh of the cached flags
  // depends on it.
  if (outcome.failure) std::rethrow_exception(outcome.failure);
  if (self) self->refresh();
}

void AppLock::setBiometricUnlock(bool on) {
  if (on) {
    vault_.enableTouchID();
  } else {
    vault_.keychain().deleteItem(VaultCore::biometricAccount);
  }
  // The flags are reread from the vault instead of being derived from `on`, so they show what it
  // really holds.
  refresh();
}

void AppLock::setLocked(bool value) {
  // An unchanged value emits nothing, so `refresh` can run at any time without waking listeners
  // needlessly; the two setters below do the same.
  if (isLocked_ == value) return;
  isLocked_ = value;
  emit isLockedChanged();
}

void AppLock::setHasPassphrase(bool value) {
  if (hasPassphrase_ == value) return;
  hasPassphrase_ = value;
  emit hasPassphraseChanged();
}

void AppLock::setHasBiometricUnlock(bool value) {
  if (hasBiometricUnlock_ == value) return;
  hasBiometricUnlock_ = value;
  emit hasBiometricUnlockChanged();
}

}  // namespace ruvo
