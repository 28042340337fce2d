/*
 * Runs one owner check at a time and reports its outcome through signals. begin() resets the state
 * for an opening, and submit() picks the passphrase check or the system's. Either ends in an error
 * with the field usable again, or in finish(), which asks the sheet to close, waits and emits
 * confirmed(). The checks are coroutines that can outlast the sheet or the model, so they compare
 * attempt_ with the count they started with before acting on a result.
 */
#include "ui/settings/ConfirmOwnerModel.hpp"

#include <exception>

#include "crypto/VaultError.hpp"
#include "platform/Clock.hpp"
#include "platform/crypto/PlatformCrypto.hpp"
#include "store/AppLock.hpp"
#include "ui/common/AppContext.hpp"
#include "ui/common/DesktopTexts.hpp"

namespace ruvo {

namespace {

// Takes a failure; returns its user-facing text as this desktop says it.
QString failureText(const std::exception& error) {
  // A VaultError has a description of its own, which is adapted to this desktop; other exceptions
  // offer just what(), shown as it is.
  if (const auto* vault = dynamic_cast<const VaultError*>(&error)) {
    return DesktopTexts::adapt(QString::fromStdString(vault->errorDescription()));
  }
  return QString::fromUtf8(error.what());
}

// An action's title and the reason handed to the system's prompt, as written for another desktop.
struct ActionTexts {
  QString title;
  QString reason;
};

ActionTexts textsOf(ConfirmOwnerModel::Action action) {
  using Action = ConfirmOwnerModel::Action;
  switch (action) {
    case Action::TurnOffLock:
      return {QStringLiteral("Turn off app lock?"), QStringLiteral("turn off Ruvo's app lock")};
    case Action::ChangePassphrase:
      return {QStringLiteral("Change your passphrase"), QStringLiteral("change Ruvo's passphrase")};
    case Action::MoveToBackup:
      return {QStringLiteral("Move Ruvo to a backup"),
              QStringLiteral("move all of your chats to a backup")};
    case Action::EraseEverything:
      return {QStringLiteral("Erase Ruvo from this Mac"),
              QStringLiteral("erase all of your chats from this Mac")};
  }
  // Reached only by a value outside the enumerators, which gets empty texts.
  return {};
}

}  // namespace

ConfirmOwnerModel::ConfirmOwnerModel(QObject* parent)
    : ConfirmOwnerModel(*AppContext::current()->appLock(), AppContext::current()->clock(), parent) {
}

ConfirmOwnerModel::ConfirmOwnerModel(AppLock& lock, platform::Clock& clock, QObject* parent)
    : QObject(parent), lock_(&lock), clock_(&clock) {
  connect(&lock, &AppLock::hasPassphraseChanged, this,
          [this] { changing([this] { emit usesPassphraseChanged(); }); });
}

template <typename Change>
void ConfirmOwnerModel::changing(Change change) {
  // "Continue" depends on several fields, so its state is worked out before and after the change
  // and told only when it differs. A setter of one of those fields that bypassed this could leave
  // the button stale.
  const bool enabled = continueEnabled();
  change();
  if (enabled != continueEnabled()) emit continueEnabledChanged();
}

void ConfirmOwnerModel::setAction(Action action) {
  if (action_ == action) return;
  action_ = action;
  emit actionChanged();
}

QString ConfirmOwnerModel::titleOf(Action action) {
  return DesktopTexts::adapt(textsOf(action).title);
}

QString ConfirmOwnerModel::reasonOf(Action action) {
  return DesktopTexts::adapt(textsOf(action).reason);
}

void ConfirmOwnerModel::begin(Action action) {
  ++attempt_;
  setAction(action);
  // The fields are emptied before working_ and finished_ are cleared; the other way round,
  // "Continue" could light up briefly over text left from an earlier opening.
  setPassphrase(QString());
  setAccountPassword(QString());
  setError(QString());
  setWorking(false);
  changing([this] { finished_ = false; });
}

void ConfirmOwnerModel::abandon() {
  // Once finished the count must stay as it is: finish() has asked the sheet to close, and
  // counting that close as an abandonment would drop the pending confirmed().
  if (finished_) return;
  ++attempt_;
  setWorking(false);
}

// A lock that has been destroyed counts as having no passphrase; submit() then does nothing.
bool ConfirmOwnerModel::usesPassphrase() const { return lock_ && lock_->hasPassphrase(); }

QString ConfirmOwnerModel::prompt() const {
  return usesPassphrase() ? QStringLiteral("Enter your passphrase to confirm it's you.")
                          : QStringLiteral("Confirm it's you with your account password.");
}

QString ConfirmOwnerModel::fieldLabel() const {
  return usesPassphrase() ? QStringLiteral("Passphrase") : QStringLiteral("Your account password");
}

void ConfirmOwnerModel::setPassphrase(const QString& text) {
  if (passphrase_ == text) return;
  changing([&] {
    passphrase_ = text;
    emit passphraseChanged();
  });
}

void ConfirmOwnerModel::setAccountPassword(const QString& text) {
  if (accountPassword_ == text) return;
  changing([&] {
    accountPassword_ = text;
    emit accountPasswordChanged();
  });
}

bool ConfirmOwnerModel::continueEnabled() const {
  if (working_ || finished_) return false;
  // Just the field being asked for counts: with a passphrase set, text in the account password
  // does not enable "Continue".
  return usesPassphrase() ? !passphrase_.isEmpty() : !accountPassword_.isEmpty();
}

void ConfirmOwnerModel::confirm() {
  if (continueEnabled()) submit();
}

void ConfirmOwnerModel::submit() {
  if (working_ || finished_ || !lock_) return;
  // Set before the check starts, so a second Return during the wait stops at the guard above.
  setWorking(true);
  // The returned task is dropped on purpose of neither branch needing its result; a QCoro
  // coroutine runs on without it.
  if (usesPassphrase()) {
    checkPassphrase(passphrase_.toStdString());
  } else {
    askSystem(accountPassword_.toStdString());
  }
}

QCoro::Task<> ConfirmOwnerModel::checkPassphrase(std::string passphrase) {
  // The model can be destroyed during the wait, so after it members are reached through this
  // pointer, once it has been tested.
  QPointer<ConfirmOwnerModel> self(this);
  const std::uint64_t attempt = attempt_;
  QString failure;
  try {
    QCoro::Task<> checking = lock_->checkPassphraseInBackground(std::move(passphrase));
    co_await checking;
  } catch (const std::exception& error) {
    failure = failureText(error);
  }
  // A check started at count 1 finds 2 after abandon(), so its result is dropped, success and
  // failure alike.
  if (!self || self->attempt_ != attempt) co_return;
  if (!failure.isEmpty()) {
    self->setError(failure);
    self->setPassphrase(QString());
    self->setWorking(false);
    co_return;
  }
  co_await self->finish();
}

QCoro::Task<> ConfirmOwnerModel::askSystem(std::string password) {
  QPointer<ConfirmOwnerModel> self(this);
  const std::uint64_t attempt = attempt_;
  // Kept beside the text because the case, not the wording, decides below how the field and the
  // error are treated.
  std::optional<VaultError::Case> refusal;
  QString failure;
  try {
    QCoro::Task<> asking = lock_->confirmOwner(reason(), std::move(password));
    co_await asking;
  } catch (const VaultError& error) {
    refusal = error.errorCase();
    failure = failureText(error);
  } catch (const std::exception& error) {
    failure = failureText(error);
  }
  // Moved into the check, but a short one leaves its bytes in this string's own buffer.
  platform::secureWipe(password.data(), password.capacity());
  if (!self || self->attempt_ != attempt) co_return;
  if (refusal == VaultError::Case::cancelled || refusal == VaultError::Case::ownerRefused) {
    // The field is ready for another try; a refusal says so, a cancelled question says nothing.
    self->setError(refusal == VaultError::Case::ownerRefused ? failure : QString());
    self->setAccountPassword(QString());
    self->setWorking(false);
    co_return;
  }
  // Other failures leave the typed password in place, so "Continue" can be pressed again without
  // retyping.
  if (!failure.isEmpty()) {
    self->setError(failure);
    self->setWorking(false);
    co_return;
  }
  co_await self->finish();
}

QCoro::Task<> ConfirmOwnerModel::finish() {
  QPointer<ConfirmOwnerModel> self(this);
  const std::uint64_t attempt = attempt_;
  // Copied before the wait, since setAction() could change action_ in the meantime and the wrong
  // action would be confirmed.
  const Action action = action_;
  changing([this] {
    // Set before working_ is cleared, so "Continue" stays disabled throughout and submit() accepts
    // nothing more until the next begin().
    finished_ = true;
    working_ = false;
    emit workingChanged();
  });
  // Nothing typed outlives its use.
  setPassphrase(QString());
  setAccountPassword(QString());
  emit dismissRequested();
  // A cancelled wait confirms at once all the same: the owner was confirmed.
  co_await clock_->sleep(confirmDelay);
  // Opened again meanwhile: that opening asks anew.
  if (!self || self->attempt_ != attempt) co_return;
  emit self->confirmed(action);
}

void ConfirmOwnerModel::setError(const QString& error) {
  if (error_ == error) return;
  error_ = error;
  emit errorChanged();
}

void ConfirmOwnerModel::setWorking(bool working) {
  if (working_ == working) return;
  // working_ takes part in continueEnabled(): clearing it with text still in the field turns
  // "Continue" back on, and that has to be told.
  changing([&] {
    working_ = working;
    emit workingChanged();
  });
}

}  // namespace ruvo
