#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace ruvo::platform {

// The session events that should lock the app, from D-Bus: logind's PrepareForSleep(true) (the
// machine is going to sleep), the Lock signal of this login session, and the screen saver's
// ActiveChanged(true) (the screen locked or blanked); and those after which a locked keyring may
// have been unlocked: PrepareForSleep(false) (the machine woke), the session's Unlock signal and
// ActiveChanged(false). Lives on the thread of its connections.
class SessionSignals : public QObject {
  Q_OBJECT

 public:
  // Takes the system and session buses and this session's logind object path; an empty path is
  // looked up with logind's GetSessionByPID (no session lock signal when that fails).
  SessionSignals(QDBusConnection systemBus, QDBusConnection sessionBus, QString sessionPath = {},
                 QObject* parent = nullptr);

  // Signals of the real system and session buses.
  static SessionSignals* forSystem(QObject* parent = nullptr);

 signals:
  void sleeping();
  void screenLocked();
  void displaySleeping();
  void woke();
  void screenUnlocked();

 private slots:
  void onPrepareForSleep(bool start);
  void onSessionLock();
  void onSessionUnlock();
  void onScreenSaverActiveChanged(bool active);
};

}  // namespace ruvo::platform
