/*
 * Carries an unlock from the typed passphrase to its result. submit marks the model as working and
 * starts the coroutine unlock, which awaits the lock and turns an exception into the text to show.
 * unlockEnabled is derived from passphrase_ and working_, so both setters compare it before and
 * after and signal only a real change.
 */
#include "ui/conversation/LockViewModel.hpp"

#include <exception>

#include "crypto/VaultError.hpp"
#include "store/AppLock.hpp"
#include "ui/common/AppContext.hpp"
#include "ui/common/DesktopTexts.hpp"

namespace ruvo {

LockViewModel::LockViewModel(QObject* parent)
    : LockViewModel(*AppContext::current()->appLock(), parent) {}

LockViewModel::LockViewModel(AppLock& lock, QObject* parent) : QObject(parent), lock_(&lock) {}

void LockViewModel::setPassphrase(const QString& passphrase) {
  if (passphrase_ == passphrase) return;
  const bool enabled = unlockEnabled();
  passphrase_ = passphrase;
  emit passphraseChanged();
  if (enabled != unlockEnabled()) emit unlockEnabledChanged();
}

void LockViewModel::submit() {
  if (!unlockEnabled() || !lock_) return;
  // Set before the coroutine starts, so a second submit meanwhile fails the check above.
  setWorking(true);
  unlock(passphrase_.toStdString());
}

QCoro::Task<> LockViewModel::unlock(std::string passphrase) {
  // Made before the wait, since this may dangle once the coroutine resumes.
  QPointer<LockViewModel> self(this);
  QString failure;
  try {
    QCoro::Task<> unlocking = lock_->unlockWithPassphraseInBackground(std::move(passphrase));
    co_await unlocking;
  } catch (const VaultError& error) {
    failure = QString::fromStdString(error.errorDescription());
  } catch (const std::exception& error) {
    failure = QString::fromUtf8(error.what());
  }
  // A successful unlock takes the screen (and this model) away.
  if (!self) co_return;
  if (!failure.isEmpty()) {
    self->setError(DesktopTexts::adapt(failure));
    // Emptied while working_ is still true: unlockEnabled stays false through this step and the
    // next, with no brief switch to true between them.
    self->setPassphrase(QString());
  }
  self->setWorking(false);
}

void LockViewModel::setWorking(bool working) {
  if (working_ == working) return;
  const bool enabled = unlockEnabled();
  working_ = working;
  emit workingChanged();
  if (enabled != unlockEnabled()) emit unlockEnabledChanged();
}

void LockViewModel::setError(const QString& error) {
  if (error_ == error) return;
  error_ = error;
  emit errorChanged();
}

}  // namespace ruvo
