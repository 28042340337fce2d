#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "platform/Clock.hpp"
#include "platform/system/OwnerAuthenticator.hpp"
#include "platform/system/SessionSignals.hpp"
#include "store/VaultCore.hpp"

namespace ruvo {

// The app's lock as the screens see it. With a passphrase set, the app locks on command, when
// the machine sleeps, when the screen locks or the display sleeps, and after the idle limit;
// locking runs `onLock`, makes the vault forget the key and raises the lock screen. Unlocking
// with the passphrase or biometrics caches the key, lowers the lock screen and runs `onUnlock`.
// Lives on the GUI thread.
class AppLock : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isLocked READ isLocked NOTIFY isLockedChanged)
  Q_PROPERTY(bool hasPassphrase READ hasPassphrase NOTIFY hasPassphraseChanged)
  Q_PROPERTY(bool hasBiometricUnlock READ hasBiometricUnlock NOTIFY hasBiometricUnlockChanged)

 public:
  static constexpr std::chrono::seconds idleCheckInterval{20};
  static constexpr const char* touchIDReason = "unlock your chats";

  // Takes the vault, the clock, the owner authenticator, the session signals (may be null) and
  // an optional initial lock state; reads the flags from the vault and listens to the signals.
  AppLock(VaultCore& vault, platform::Clock& clock,
          std::shared_ptr<platform::OwnerAuthenticator> authenticator,
          platform::SessionSignals* sessionSignals, std::optional<bool> initiallyLocked = {},
          QObject* parent = nullptr);
  // Ends the idle loop.
  ~AppLock() override;

  bool isLocked() const noexcept { return isLocked_; }
  bool hasPassphrase() const noexcept { return hasPassphrase_; }
  bool hasBiometricUnlock() const noexcept { return hasBiometricUnlock_; }

  // Run when the app locks, before the key is forgotten.
  std::function<void()> onLock;
  // Run after the app has unlocked.
  std::function<void()> onUnlock;
  // The idle limit in minutes, asked at every idle check; nothing or below 1 means no limit.
  std::function<std::optional<int>()> idleLimitMinutes = [] { return std::optional<int>(); };

  // Locks when a passphrase is set (asking the keyring; its mirrored flag when the keyring
  // cannot answer) and the app is not locked already; never throws.
  void lock();
  // Starts watching the app's input and the idle loop, once; later calls do nothing.
  void startActivityMonitoring();
  // Records input in the app now (the idle time starts again).
  void noteActivity();
  // Takes the passphrase; unlocks; throws what VaultCore::unlockWithPassphrase throws and then
  // changes nothing.
  void unlockWithPassphrase(const std::string& passphrase);
  // As unlockWithPassphrase, with the key derivation off the GUI thread: resumes on the GUI
  // thread, then unlocks (or throws and changes nothing). The copy of the passphrase is wiped.
  QCoro::Task<> unlockWithPassphraseInBackground(std::string passphrase);
  // Unlocks with biometrics off the GUI thread; throws what VaultCore::unlockWithTouchID throws
  // (after refreshing the flags for `biometricsChanged`); stays locked on every failure.
  QCoro::Task<> unlockWithTouchID();
  // Re-reads the two mirrored flags from the vault.
  void refresh();
  // Takes the reason for the prompt and the account password the user typed for the system's
  // authentication (wiped once used); returns when the owner is confirmed (biometrics when on,
  // else the system's authentication off the GUI thread); throws VaultError(ownerRefused) when the
  // system refuses, VaultError(cancelled) when the user declined its question,
  // VaultError(ownerUnconfirmable) when it cannot ask at all, or the biometric unlock's error.
  // Nothing but a positive answer confirms.
  QCoro::Task<> confirmOwner(QString reason, std::optional<std::string> password = std::nullopt);
  // Takes a passphrase; checks it as VaultCore::checkPassphrase does, with the key derivation
  // off the GUI thread; resumes on the GUI thread and throws what that throws. Changes nothing.
  QCoro::Task<> checkPassphraseInBackground(std::string passphrase);
  // Takes a passphrase (nothing or empty turns protection off); sets it as
  // VaultCore::setPassphrase does, off the GUI thread, then refreshes the flags on the GUI
  // thread; throws what that throws and then refreshes nothing.
  QCoro::Task<> setPassphraseInBackground(std::optional<std::string> passphrase);
  // Takes on or off; turns biometric unlock on (VaultCore::enableTouchID) or deletes its item,
  // then refreshes the flags; throws VaultError or BiometricError, leaving the flags as they were.
  void setBiometricUnlock(bool on);

  // One idle check: locks when the idle limit has passed since the last input.
  void idleCheck();

 signals:
  void isLockedChanged();
  void hasPassphraseChanged();
  void hasBiometricUnlockChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QCoro::Task<> runIdleLoop();
  void finishUnlock();
  void setLocked(bool value);
  void setHasPassphrase(bool value);
  void setHasBiometricUnlock(bool value);

  VaultCore& vault_;
  platform::Clock& clock_;
  std::shared_ptr<platform::OwnerAuthenticator> authenticator_;
  bool isLocked_ = false;
  bool hasPassphrase_ = false;
  bool hasBiometricUnlock_ = false;
  platform::Clock::Duration lastActivity_{};
  bool activityMonitor_ = false;
  std::shared_ptr<platform::CancelHandle> idleTimer_;
};

}  // namespace ruvo
