#include "platform/keyring/SecretServiceLock.hpp"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QPointer>
#include <functional>

#include "platform/DBusReplies.hpp"

namespace ruvo::platform {

namespace {

const QString serviceName = QStringLiteral("org.freedesktop.secrets");
const QString servicePath = QStringLiteral("/org/freedesktop/secrets");
const QString serviceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString collectionInterface = QStringLiteral("org.freedesktop.Secret.Collection");
const QString promptInterface = QStringLiteral("org.freedesktop.Secret.Prompt");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
// The object path the service answers for "no such object" (no default collection, no prompt).
const QString noObject = QStringLiteral("/");

}  // namespace

SecretServiceLock::SecretServiceLock(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
  // Lock and unlock are told as a changed collection by some services and as a changed property
  // by others; a service that starts later or a new default collection may change the answer too.
  for (const QString& member :
       {QStringLiteral("CollectionChanged"), QStringLiteral("CollectionCreated"),
        QStringLiteral("CollectionDeleted")}) {
    bus_.connect(serviceName, servicePath, serviceInterface, member, this,
                 SLOT(onCollectionEvent(QDBusMessage)));
  }
  bus_.connect(serviceName, QString(), propertiesInterface, QStringLiteral("PropertiesChanged"),
               this, SLOT(onCollectionEvent(QDBusMessage)));
  auto* owner =
      new QDBusServiceWatcher(serviceName, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
  connect(owner, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] { reread(); });
  reread();
}

void SecretServiceLock::onCollectionEvent(const QDBusMessage&) { reread(); }

void SecretServiceLock::withDefaultCollection(std::function<void(const QString& path)> then) {
  QDBusMessage call = QDBusMessage::createMethodCall(serviceName, servicePath, serviceInterface,
                                                     QStringLiteral("ReadAlias"));
  call << QStringLiteral("default");
  QPointer<SecretServiceLock> self(this);
  whenAnswered<QDBusPendingReply<QDBusObjectPath>>(
      bus_.asyncCall(call), this,
      [self, then = std::move(then)](const QDBusPendingReply<QDBusObjectPath>& reply) {
        if (!self) return;
        if (reply.isError() || reply.value().path() == noObject) {
          self->setLocked(std::nullopt);
          return;
        }
        then(reply.value().path());
      });
}

void SecretServiceLock::reread() {
  QPointer<SecretServiceLock> self(this);
  withDefaultCollection([self](const QString& path) {
    if (!self) return;
    QDBusMessage get = QDBusMessage::createMethodCall(serviceName, path, propertiesInterface,
                                                      QStringLiteral("Get"));
    get << collectionInterface << QStringLiteral("Locked");
    whenAnswered<QDBusPendingReply<QDBusVariant>>(
        self->bus_.asyncCall(get), self, [self](const QDBusPendingReply<QDBusVariant>& reply) {
          if (!self) return;
          if (reply.isError()) {
            self->setLocked(std::nullopt);
          } else {
            self->setLocked(reply.value().variant().toBool());
          }
        });
  });
}

void SecretServiceLock::requestUnlock() {
  QPointer<SecretServiceLock> self(this);
  withDefaultCollection([self](const QString& path) {
    if (!self) return;
    QDBusMessage unlock = QDBusMessage::createMethodCall(serviceName, servicePath, serviceInterface,
                                                         QStringLiteral("Unlock"));
    unlock << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(path)});
    using UnlockReply = QDBusPendingReply<QList<QDBusObjectPath>, QDBusObjectPath>;
    whenAnswered<UnlockReply>(self->bus_.asyncCall(unlock), self, [self](const UnlockReply& reply) {
      if (!self || reply.isError()) return;
      const QString prompt = reply.argumentAt<1>().path();
      if (prompt == noObject) {
        self->reread();
        return;
      }
      // The answer comes as the prompt's Completed signal once the user has answered it.
      self->bus_.connect(serviceName, prompt, promptInterface, QStringLiteral("Completed"), self,
                         SLOT(onPromptCompleted(QDBusMessage)));
      QDBusMessage show = QDBusMessage::createMethodCall(serviceName, prompt, promptInterface,
                                                         QStringLiteral("Prompt"));
      show << QString();  // no parent window id: the service places its dialog itself
      self->bus_.asyncCall(show);
    });
  });
}

void SecretServiceLock::onPromptCompleted(const QDBusMessage& completed) {
  // Each prompt answers once; whether it was dismissed shows in the state read again.
  bus_.disconnect(serviceName, completed.path(), promptInterface, QStringLiteral("Completed"), this,
                  SLOT(onPromptCompleted(QDBusMessage)));
  reread();
}

void SecretServiceLock::setLocked(std::optional<bool> locked) {
  if (locked_ == locked) return;
  const bool nowUnlocked = locked == false;
  locked_ = locked;
  emit lockedChanged();
  if (nowUnlocked) emit unlocked();
}

}  // namespace ruvo::platform
