/*
 * Holds the state of the passphrase editor and passes the remaining switches through to the
 * settings. Setting a first passphrase goes straight from the fields to save; changing or removing
 * one goes through askToChange or askToTurnOff, and continues in ownerConfirmed. Both ways end in
 * savePassphrase, a coroutine that waits for the lock's background work and then reports the
 * outcome in message. The setters emit only on a real change, so bindings are not re-evaluated for
 * nothing.
 */
#include "ui/settings/SecurityModel.hpp"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <exception>
#include <memory>

#include "crypto/VaultError.hpp"
#include "messenger/AppSettings.hpp"
#include "messenger/Messenger.hpp"
#include "store/AppLock.hpp"
#include "ui/common/AppContext.hpp"
#include "ui/common/DesktopTexts.hpp"

namespace ruvo {

namespace {

// Takes a text; returns how many characters the user sees in it (extended grapheme clusters, as
// ICU counts them: Qt's own finder splits emoji joined into one picture).
int graphemeCount(const QString& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> characters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // If ICU offers no iterator, the length in UTF-16 units is used instead.
  if (U_FAILURE(status) || !characters) return static_cast<int>(text.size());
  // The iterator works on this string without owning it, so it must live until the loop is done.
  const icu::UnicodeString unicode(reinterpret_cast<const UChar*>(text.utf16()),
                                   static_cast<int32_t>(text.size()));
  characters->setText(unicode);
  int count = 0;
  // first stands on the boundary at 0 and each next crosses one character, so the steps equal the
  // characters. Three emoji joined into one family picture take 8 UTF-16 units but count as 1;
  // empty text gives 0.
  characters->first();
  while (characters->next() != icu::BreakIterator::DONE) ++count;
  return count;
}

}  // namespace

SecurityModel::SecurityModel(QObject* parent)
    : SecurityModel(*AppContext::current()->appLock(), AppContext::current()->messenger()->settings,
                    parent) {}

SecurityModel::SecurityModel(AppLock& lock, AppSettings& settings, QObject* parent)
    : QObject(parent), lock_(&lock), settings_(&settings) {
  connect(&lock, &AppLock::hasPassphraseChanged, this, &SecurityModel::stateChanged);
  // What was typed but not saved goes with the lock.
  connect(&lock, &AppLock::isLockedChanged, this, [this] {
    // The signal also comes on unlocking, when there is nothing to drop. On locking, the editor
    // and a pending confirmation are closed too, so neither is still open after the next unlock.
    if (lock_ && lock_->isLocked()) {
      clearFields();
      setEditing(false);
      setConfirming(std::nullopt);
    }
  });
  connect(&settings, &AppSettings::changed, this, [this](AppSettings::Key key) {
    using Key = AppSettings::Key;
    if (key == Key::autoLockMinutes || key == Key::hideFromScreenCapture ||
        key == Key::notificationsEnabled || key == Key::notificationPreviews) {
      emit settingsChanged();
    }
  });
}

void SecurityModel::setNewPassphrase(const QString& text) {
  if (newPassphrase_ == text) return;
  newPassphrase_ = text;
  emit fieldsChanged();
}

void SecurityModel::setConfirmPassphrase(const QString& text) {
  if (confirmPassphrase_ == text) return;
  confirmPassphrase_ = text;
  emit fieldsChanged();
}

bool SecurityModel::hasPassphrase() const { return lock_ && lock_->hasPassphrase(); }

bool SecurityModel::acceptable() const {
  if (graphemeCount(newPassphrase_) < minimumGraphemes) return false;
  // Normalizing makes an accented letter typed as one code point equal to the same letter typed as
  // base plus combining accent.
  return newPassphrase_.normalized(QString::NormalizationForm_C) ==
         confirmPassphrase_.normalized(QString::NormalizationForm_C);
}

QString SecurityModel::mismatchText() const {
  const QString typed = newPassphrase_.normalized(QString::NormalizationForm_C);
  const QString confirmation = confirmPassphrase_.normalized(QString::NormalizationForm_C);
  // With "correct" typed, "corr" gives no message because it may still be completed, while "cors"
  // or "correctly" does.
  if (confirmation.isEmpty() || typed.startsWith(confirmation)) return {};
  return tr("The passphrases don't match.");
}

QString SecurityModel::saveTitle() const {
  return hasPassphrase() ? QStringLiteral("Change Passphrase") : QStringLiteral("Turn On App Lock");
}

int SecurityModel::autoLockIndex() const {
  const auto minutes = settings_->autoLockMinutes();
  for (std::size_t i = 0; i < autoLockChoices.size(); ++i) {
    if (autoLockChoices[i] == minutes) return static_cast<int>(i);
  }
  return -1;
}

void SecurityModel::setAutoLockIndex(int index) {
  // This also ignores -1, which autoLockIndex returns for a stored value outside the choices, so
  // writing that position back cannot replace the stored minutes.
  if (index < 0 || index >= static_cast<int>(autoLockChoices.size())) return;
  settings_->setAutoLockMinutes(autoLockChoices[static_cast<std::size_t>(index)]);
}

bool SecurityModel::hideFromCapture() const { return settings_->hideFromScreenCapture(); }

QString SecurityModel::captureLimit() {
  return QString::fromLatin1(DesktopTexts::screenCaptureLimit);
}

bool SecurityModel::notificationsEnabled() const { return settings_->notificationsEnabled(); }

void SecurityModel::setNotificationsEnabled(bool on) { settings_->setNotificationsEnabled(on); }

bool SecurityModel::previews() const { return settings_->notificationPreviews(); }

void SecurityModel::setPreviews(bool on) { settings_->setNotificationPreviews(on); }

QString SecurityModel::appLockFooter() {
  QString text = QStringLiteral(
      "With a passphrase, your messages and keys can't be decrypted without it, even by someone "
      "with your Mac and your Keychain. Ruvo locks when the Mac sleeps, its screen locks, or you "
      "haven't used Ruvo for the time you choose (%1 locks it now). There is no recovery: forget "
      "the passphrase and your chats are gone. While locked, Ruvo doesn't receive messages.");
  // The shortcut is filled in before adapt, so adapt sees the finished text.
  return DesktopTexts::adapt(text.arg(QString::fromLatin1(DesktopTexts::lockShortcut)));
}

QString SecurityModel::notificationsFooter() {
  return QStringLiteral(
      "Notifications appear while Ruvo is running, even with its window closed. With previews "
      "on, your desktop's notification service may keep the name and text in its own history, "
      "outside Ruvo's encryption.");
}

void SecurityModel::save() {
  // Tested again here because QML can call save whatever the button's state.
  if (!saveEnabled()) return;
  savePassphrase(newPassphrase_.toStdString());
}

void SecurityModel::cancelEditing() {
  setEditing(false);
  clearFields();
}

void SecurityModel::askToChange() { setConfirming(ConfirmOwnerModel::Action::ChangePassphrase); }

void SecurityModel::askToTurnOff() { setConfirming(ConfirmOwnerModel::Action::TurnOffLock); }

void SecurityModel::confirmationClosed() { setConfirming(std::nullopt); }

// Confirming a change only opens the editor; the new passphrase is stored later by save. Turning
// off acts at once, unless another save is still running.
void SecurityModel::ownerConfirmed(ConfirmOwnerModel::Action action) {
  switch (action) {
    case ConfirmOwnerModel::Action::ChangePassphrase:
      setEditing(true);
      break;
    case ConfirmOwnerModel::Action::TurnOffLock:
      if (!saving_) savePassphrase(std::nullopt);
      break;
    case ConfirmOwnerModel::Action::MoveToBackup:
    case ConfirmOwnerModel::Action::EraseEverything:
      break;
  }
}

QCoro::Task<> SecurityModel::savePassphrase(std::optional<std::string> passphrase) {
  // The model may be deleted while the coroutine is suspended. This guarded pointer lives in the
  // coroutine's frame, and after the wait members are reached only through it.
  QPointer<SecurityModel> self(this);
  // Remembered before the passphrase is moved away, to choose the closing message.
  const bool turningOn = passphrase.has_value();
  // Set before the work starts, so saveEnabled is already false when control returns to the caller
  // and a second save is refused.
  setSaving(true);
  QString failure;
  try {
    QCoro::Task<> saving = lock_->setPassphraseInBackground(std::move(passphrase));
    co_await saving;
  } catch (const VaultError& error) {
    failure = DesktopTexts::adapt(QString::fromStdString(error.errorDescription()));
  } catch (const std::exception& error) {
    failure = QString::fromUtf8(error.what());
  }
  if (!self) co_return;
  self->setSaving(false);
  // A failure leaves the editor and the typed text in place, so the user can try again without
  // retyping.
  if (!failure.isEmpty()) {
    self->setMessage(failure);
    co_return;
  }
  self->setMessage(turningOn ? QStringLiteral("Passphrase saved.")
                             : QStringLiteral("App lock is off."));
  self->setEditing(false);
  self->clearFields();
}

void SecurityModel::clearFields() {
  // Both fields are emptied under one signal, so no binding sees only one of them cleared.
  if (newPassphrase_.isEmpty() && confirmPassphrase_.isEmpty()) return;
  newPassphrase_.clear();
  confirmPassphrase_.clear();
  emit fieldsChanged();
}

void SecurityModel::setEditing(bool editing) {
  if (editing_ == editing) return;
  editing_ = editing;
  emit stateChanged();
}

void SecurityModel::setSaving(bool saving) {
  if (saving_ == saving) return;
  saving_ = saving;
  emit stateChanged();
  // saveEnabled depends on saving_ but is notified through fieldsChanged, so stateChanged alone
  // would leave the button outdated.
  emit fieldsChanged();
}

void SecurityModel::setMessage(const QString& message) {
  if (message_ == message) return;
  message_ = message;
  emit messageChanged();
}

void SecurityModel::setConfirming(std::optional<ConfirmOwnerModel::Action> action) {
  // Comparing the optionals covers the empty state too: closing a confirmation that is not open
  // emits nothing.
  if (confirming_ == action) return;
  confirming_ = action;
  emit confirmingChanged();
}

}  // namespace ruvo
