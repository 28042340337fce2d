#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <array>
#include <optional>
#include <string>

#include <QCoroTask>

#include "ui/settings/ConfirmOwnerModel.hpp"

namespace ruvo {

class AppLock;
class AppSettings;

// The security tab: the passphrase that turns the app lock on (set without confirmation; changed
// or removed only after the owner confirmation), the idle limit, the screen-capture setting
// (kept, shown disabled: this desktop cannot honour it) and the notification switches. A
// passphrase is taken only once it was typed twice and both match. The vault's work runs off the
// GUI thread. Locking the app drops what was typed. Fingerprint unlock is never offered here.
// Main thread only.
class SecurityModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString newPassphrase READ newPassphrase WRITE setNewPassphrase NOTIFY fieldsChanged)
  Q_PROPERTY(QString confirmPassphrase READ confirmPassphrase WRITE setConfirmPassphrase NOTIFY
                 fieldsChanged)
  Q_PROPERTY(bool editing READ editing NOTIFY stateChanged)
  Q_PROPERTY(bool hasPassphrase READ hasPassphrase NOTIFY stateChanged)
  Q_PROPERTY(bool editorShown READ editorShown NOTIFY stateChanged)
  Q_PROPERTY(bool acceptable READ acceptable NOTIFY fieldsChanged)
  Q_PROPERTY(QString mismatchText READ mismatchText NOTIFY fieldsChanged)
  Q_PROPERTY(bool saving READ saving NOTIFY stateChanged)
  Q_PROPERTY(bool saveEnabled READ saveEnabled NOTIFY fieldsChanged)
  Q_PROPERTY(QString saveTitle READ saveTitle NOTIFY stateChanged)
  Q_PROPERTY(QString message READ message NOTIFY messageChanged)
  // The protected action waiting for the owner's confirmation; while `confirming` the
  // confirmation sheet is shown for `confirmAction`.
  Q_PROPERTY(bool confirming READ confirming NOTIFY confirmingChanged)
  Q_PROPERTY(
      ruvo::ConfirmOwnerModel::Action confirmAction READ confirmAction NOTIFY confirmingChanged)
  // The idle-limit choices' position (5, 15, 60 minutes, never), -1 for a stored value that is
  // none of them (shown as no choice and kept until the user picks one).
  Q_PROPERTY(int autoLockIndex READ autoLockIndex WRITE setAutoLockIndex NOTIFY settingsChanged)
  Q_PROPERTY(bool biometricAvailable READ biometricAvailable CONSTANT)
  Q_PROPERTY(bool hideFromCapture READ hideFromCapture NOTIFY settingsChanged)
  Q_PROPERTY(bool captureSupported READ captureSupported CONSTANT)
  Q_PROPERTY(QString captureLimit READ captureLimit CONSTANT)
  Q_PROPERTY(bool notificationsEnabled READ notificationsEnabled WRITE setNotificationsEnabled
                 NOTIFY settingsChanged)
  Q_PROPERTY(bool previews READ previews WRITE setPreviews NOTIFY settingsChanged)
  Q_PROPERTY(bool previewsEnabled READ previewsEnabled NOTIFY settingsChanged)
  Q_PROPERTY(QString appLockFooter READ appLockFooter CONSTANT)
  Q_PROPERTY(QString notificationsFooter READ notificationsFooter CONSTANT)

 public:
  static constexpr int minimumGraphemes = 8;
  // The idle-limit choices in minutes, in the picker's order (0: never).
  static constexpr std::array<int, 4> autoLockChoices = {5, 15, 60, 0};

  // Takes the lock and the messenger's settings of the current context.
  explicit SecurityModel(QObject* parent = nullptr);
  // Takes the lock and the settings, which must outlive the model.
  SecurityModel(AppLock& lock, AppSettings& settings, QObject* parent = nullptr);

  const QString& newPassphrase() const noexcept { return newPassphrase_; }
  void setNewPassphrase(const QString& text);
  const QString& confirmPassphrase() const noexcept { return confirmPassphrase_; }
  void setConfirmPassphrase(const QString& text);
  bool editing() const noexcept { return editing_; }
  bool hasPassphrase() const;
  bool editorShown() const { return !hasPassphrase() || editing_; }
  // At least 8 characters as the user sees them, and the confirmation the same text (canonically
  // equivalent forms count as the same).
  bool acceptable() const;
  // "The passphrases don't match." once the confirmation cannot become the passphrase any more
  // (it is no beginning of it); empty otherwise, also while it is still being typed.
  QString mismatchText() const;
  bool saving() const noexcept { return saving_; }
  bool saveEnabled() const { return acceptable() && !saving_; }
  QString saveTitle() const;
  const QString& message() const noexcept { return message_; }
  bool confirming() const noexcept { return confirming_.has_value(); }
  ConfirmOwnerModel::Action confirmAction() const {
    return confirming_.value_or(ConfirmOwnerModel::Action::TurnOffLock);
  }
  int autoLockIndex() const;
  // Takes a choice's position; stores its minutes. Other positions change nothing.
  void setAutoLockIndex(int index);
  static constexpr bool biometricAvailable() noexcept { return false; }
  bool hideFromCapture() const;
  static constexpr bool captureSupported() noexcept { return false; }
  static QString captureLimit();
  bool notificationsEnabled() const;
  // Takes the switch's value and stores it; turning it on asks for no permission here (this
  // desktop's notification service has none to give).
  void setNotificationsEnabled(bool on);
  // The preview switch is usable only while notifications are on; its value stays as stored.
  bool previewsEnabled() const { return notificationsEnabled(); }
  bool previews() const;
  void setPreviews(bool on);
  static QString appLockFooter();
  static QString notificationsFooter();

  // Takes nothing; "Turn On App Lock" / "Change Passphrase": saves the new passphrase. Does
  // nothing while disabled.
  Q_INVOKABLE void save();
  // Takes nothing; "Cancel" while changing: leaves the editor, empties both fields.
  Q_INVOKABLE void cancelEditing();
  // Take nothing; "Change Passphrase…" and "Turn Off App Lock": ask for the owner first.
  Q_INVOKABLE void askToChange();
  Q_INVOKABLE void askToTurnOff();
  // Takes nothing; the confirmation sheet closed, however it closed.
  Q_INVOKABLE void confirmationClosed();
  // Takes the confirmed action (from the confirmation sheet, after it closed): changing opens the
  // editor, turning off removes the passphrase; the backup tab's actions do nothing here.
  Q_INVOKABLE void ownerConfirmed(ruvo::ConfirmOwnerModel::Action action);

 signals:
  void fieldsChanged();
  void stateChanged();
  void messageChanged();
  void confirmingChanged();
  void settingsChanged();

 private:
  // Takes the passphrase to protect the key with, or nothing to remove protection.
  QCoro::Task<> savePassphrase(std::optional<std::string> passphrase);
  void clearFields();
  void setEditing(bool editing);
  void setSaving(bool saving);
  void setMessage(const QString& message);
  void setConfirming(std::optional<ConfirmOwnerModel::Action> action);

  QPointer<AppLock> lock_;
  AppSettings* settings_;
  QString newPassphrase_;
  QString confirmPassphrase_;
  bool editing_ = false;
  bool saving_ = false;
  QString message_;
  std::optional<ConfirmOwnerModel::Action> confirming_;
};

}  // namespace ruvo
