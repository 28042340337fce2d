#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <QCoroTask>

namespace ruvo {

class AppLock;
namespace platform {
class Clock;
}

// The owner confirmation before a protected action. With the app lock on it takes the
// passphrase; with it off, the account password, which the system's authentication (PAM) checks
// off the GUI thread. A refused password (wrong, or refused by the system's policy) says so and
// empties the field; a question the user declined empties it without a text; a system that
// cannot ask at all says so and confirms nothing. Once confirmed it asks its sheet to close and,
// 0.35 s later, says `confirmed` exactly once; it never performs the action itself. Fingerprint
// confirmation is never offered on this desktop. Main thread only.
class ConfirmOwnerModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(Action action READ action WRITE setAction NOTIFY actionChanged)
  Q_PROPERTY(QString title READ title NOTIFY actionChanged)
  Q_PROPERTY(QString reason READ reason NOTIFY actionChanged)
  // True: the passphrase is asked for; false: the account password.
  Q_PROPERTY(bool usesPassphrase READ usesPassphrase NOTIFY usesPassphraseChanged)
  Q_PROPERTY(QString prompt READ prompt NOTIFY usesPassphraseChanged)
  Q_PROPERTY(QString fieldLabel READ fieldLabel NOTIFY usesPassphraseChanged)
  Q_PROPERTY(QString passphrase READ passphrase WRITE setPassphrase NOTIFY passphraseChanged)
  Q_PROPERTY(QString accountPassword READ accountPassword WRITE setAccountPassword NOTIFY
                 accountPasswordChanged)
  Q_PROPERTY(QString error READ error NOTIFY errorChanged)
  Q_PROPERTY(bool working READ working NOTIFY workingChanged)
  Q_PROPERTY(bool continueEnabled READ continueEnabled NOTIFY continueEnabledChanged)
  Q_PROPERTY(bool touchIdOffered READ touchIdOffered CONSTANT)

 public:
  // The protected actions. Capitalised: QML reaches enum values only by upper-case names.
  enum class Action { TurnOffLock, ChangePassphrase, MoveToBackup, EraseEverything };
  Q_ENUM(Action)

  // How long after the sheet closed the presenter is told.
  static constexpr std::chrono::milliseconds confirmDelay{350};

  // Takes the lock and clock of the current context.
  explicit ConfirmOwnerModel(QObject* parent = nullptr);
  // Takes the lock and the clock, which must outlive the model.
  ConfirmOwnerModel(AppLock& lock, platform::Clock& clock, QObject* parent = nullptr);

  Action action() const noexcept { return action_; }
  void setAction(Action action);
  static QString titleOf(Action action);
  static QString reasonOf(Action action);
  QString title() const { return titleOf(action_); }
  QString reason() const { return reasonOf(action_); }
  bool usesPassphrase() const;
  QString prompt() const;
  QString fieldLabel() const;
  const QString& passphrase() const noexcept { return passphrase_; }
  void setPassphrase(const QString& text);
  const QString& accountPassword() const noexcept { return accountPassword_; }
  void setAccountPassword(const QString& text);
  const QString& error() const noexcept { return error_; }
  bool working() const noexcept { return working_; }
  // "Continue": something typed in the field that is asked for, and no check under way.
  bool continueEnabled() const;
  static constexpr bool touchIdOffered() noexcept { return false; }

  // Takes an action; the sheet opens for it: nothing typed, no error, not yet confirmed. A check
  // still under way for an earlier opening confirms nothing.
  Q_INVOKABLE void begin(ruvo::ConfirmOwnerModel::Action action);
  // Takes nothing; the sheet was closed before the owner was confirmed (Cancel, Escape): a check
  // under way confirms nothing. Does nothing once confirmed.
  Q_INVOKABLE void abandon();
  // Takes nothing; "Continue": checks the passphrase or asks the system. Does nothing while
  // disabled.
  Q_INVOKABLE void confirm();
  // Takes nothing; Return in the field: as "Continue", but also with an empty field (which the
  // check then refuses). Does nothing while a check is under way or once confirmed.
  Q_INVOKABLE void submit();

 signals:
  void actionChanged();
  void usesPassphraseChanged();
  void passphraseChanged();
  void accountPasswordChanged();
  void errorChanged();
  void workingChanged();
  void continueEnabledChanged();
  // The owner is confirmed: the sheet closes now.
  void dismissRequested();
  // The presenter's action may go ahead; said once, 0.35 s after `dismissRequested`.
  void confirmed(ruvo::ConfirmOwnerModel::Action action);

 private:
  QCoro::Task<> checkPassphrase(std::string passphrase);
  QCoro::Task<> askSystem(std::string password);
  QCoro::Task<> finish();
  void setError(const QString& error);
  void setWorking(bool working);
  // Runs a change and tells of a changed "Continue" state.
  template <typename Change>
  void changing(Change change);

  QPointer<AppLock> lock_;
  platform::Clock* clock_;
  Action action_ = Action::TurnOffLock;
  QString passphrase_;
  QString accountPassword_;
  QString error_;
  bool working_ = false;
  bool finished_ = false;
  // Counts openings and abandonments: a check whose count is no longer current is ignored.
  std::uint64_t attempt_ = 0;
};

}  // namespace ruvo
