/*
 * Translates D-Bus signals of logind and the screen saver into the Qt signals of one object. The
 * constructor makes the subscriptions; after that the slots only re-emit what arrives. No state is
 * kept, so repeated or overlapping events are passed on each time.
 */
#include "platform/system/SessionSignals.hpp"

#include <unistd.h>

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>

namespace ruvo::platform {

namespace {
const QString login1Service = QStringLiteral("org.freedesktop.login1");
const QString screenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString screenSaverInterface = QStringLiteral("org.freedesktop.ScreenSaver");
}  // namespace

SessionSignals::SessionSignals(QDBusConnection systemBus, QDBusConnection sessionBus,
                               QString sessionPath, QObject* parent)
    : QObject(parent) {
  // QtDBus finds the slot by this string at run time: renaming it or changing its parameter still
  // compiles, but the signal no longer arrives.
  systemBus.connect(login1Service, QStringLiteral("/org/freedesktop/login1"),
                    QStringLiteral("org.freedesktop.login1.Manager"),
                    QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
  if (sessionPath.isEmpty()) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        login1Service, QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("GetSessionByPID"));
    call << static_cast<uint>(::getpid());
    // Holds up the constructing thread for at most 2000 ms, since the subscriptions below need the
    // path. On an error or timeout the path stays empty and only the session's Lock and Unlock are
    // missed.
    QDBusReply<QDBusObjectPath> reply = systemBus.call(call, QDBus::Block, 2000);
    if (reply.isValid()) sessionPath = reply.value().path();
  }
  if (!sessionPath.isEmpty()) {
    // Bound to one session's path, so locking another login session does not reach this object.
    systemBus.connect(login1Service, sessionPath, QStringLiteral("org.freedesktop.login1.Session"),
                      QStringLiteral("Lock"), this, SLOT(onSessionLock()));
    systemBus.connect(login1Service, sessionPath, QStringLiteral("org.freedesktop.login1.Session"),
                      QStringLiteral("Unlock"), this, SLOT(onSessionUnlock()));
  }
  // Desktops publish the screen saver under either path.
  for (const QString& path :
       {QStringLiteral("/org/freedesktop/ScreenSaver"), QStringLiteral("/ScreenSaver")}) {
    sessionBus.connect(screenSaverService, path, screenSaverInterface,
                       QStringLiteral("ActiveChanged"), this,
                       SLOT(onScreenSaverActiveChanged(bool)));
  }
}

SessionSignals* SessionSignals::forSystem(QObject* parent) {
  return new SessionSignals(QDBusConnection::systemBus(), QDBusConnection::sessionBus(), {},
                            parent);
}

void SessionSignals::onPrepareForSleep(bool start) {
  if (start) {
    emit sleeping();
  } else {
    emit woke();
  }
}

void SessionSignals::onSessionLock() { emit screenLocked(); }

void SessionSignals::onSessionUnlock() { emit screenUnlocked(); }

void SessionSignals::onScreenSaverActiveChanged(bool active) {
  if (active) {
    emit displaySleeping();
  } else {
    // Shares its signal with the session's Unlock: a desktop that sends both makes receivers hear
    // of one unlocking twice.
    emit screenUnlocked();
  }
}

}  // namespace ruvo::platform
