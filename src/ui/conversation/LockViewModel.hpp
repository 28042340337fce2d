#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <string>

#include <QCoroTask>

namespace ruvo {

class AppLock;

// The lock screen: the passphrase field, the unlock under way and the last failure. Unlocking
// runs the key derivation off the GUI thread; a wrong passphrase shows the vault's text and
// empties the field. The screen never dismisses itself: the unlocked lock takes it away.
// Fingerprint unlock is never offered on this desktop. Main thread only.
class LockViewModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString passphrase READ passphrase WRITE setPassphrase NOTIFY passphraseChanged)
  Q_PROPERTY(QString error READ error NOTIFY errorChanged)
  Q_PROPERTY(bool working READ working NOTIFY workingChanged)
  Q_PROPERTY(bool unlockEnabled READ unlockEnabled NOTIFY unlockEnabledChanged)

 public:
  // Takes the lock of the current context.
  explicit LockViewModel(QObject* parent = nullptr);
  // Takes the lock, which must outlive the model.
  explicit LockViewModel(AppLock& lock, QObject* parent = nullptr);

  const QString& passphrase() const noexcept { return passphrase_; }
  void setPassphrase(const QString& passphrase);
  // The last failure's text; empty for none. Not cleared by a new attempt.
  const QString& error() const noexcept { return error_; }
  bool working() const noexcept { return working_; }
  // "Unlock" (and Return): a passphrase is typed and no unlock is under way.
  bool unlockEnabled() const noexcept { return !passphrase_.isEmpty() && !working_; }

  // Takes nothing; unlocks with the typed passphrase, as typed (not trimmed). Does nothing while
  // the field is empty or an unlock is under way.
  Q_INVOKABLE void submit();

 signals:
  void passphraseChanged();
  void errorChanged();
  void workingChanged();
  void unlockEnabledChanged();

 private:
  QCoro::Task<> unlock(std::string passphrase);
  void setWorking(bool working);
  void setError(const QString& error);

  QPointer<AppLock> lock_;
  QString passphrase_;
  QString error_;
  bool working_ = false;
};

}  // namespace ruvo
