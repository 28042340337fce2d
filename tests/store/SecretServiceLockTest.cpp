/*
 * Checks that SecretServiceLock follows the lock state of the default collection while another
 * client changes it. The helpers play that client: they speak the Secret Service protocol through
 * Qt D-Bus and do not use the class under test. The test waits for an open collection, builds the
 * watcher, then locks and unlocks the collection, comparing isLocked() and the number of unlocked
 * signals after each step. Its waits use QTest::qWaitFor, which keeps processing Qt events, so bus
 * traffic can be delivered meanwhile.
 */
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QSignalSpy>
#include <QTest>

#include "platform/keyring/SecretServiceLock.hpp"

// Against a real Secret Service on a private bus (see run-with-keyring.sh): the lock state of the
// default collection as it is locked and unlocked by others.
namespace ruvo::test {

// A secret as the Secret Service sends it: (session, parameters, value, content type).
struct Secret {
  QDBusObjectPath session;
  QByteArray parameters;
  QByteArray value;
  QString contentType;
};

// The order of the fields and the structure around them fix the D-Bus signature, here (oayays).
// Another order would be sent as a different type.
inline QDBusArgument& operator<<(QDBusArgument& argument, const Secret& secret) {
  argument.beginStructure();
  argument << secret.session << secret.parameters << secret.value << secret.contentType;
  argument.endStructure();
  return argument;
}

// The test only sends secrets, but qDBusRegisterMetaType needs both streaming operators to exist.
inline const QDBusArgument& operator>>(const QDBusArgument& argument, Secret& secret) {
  argument.beginStructure();
  argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
  argument.endStructure();
  return argument;
}

}  // namespace ruvo::test

// Has to stand at global scope, after the complete type. It lets QVariant::fromValue carry a
// Secret.
Q_DECLARE_METATYPE(ruvo::test::Secret)

namespace ruvo::test {
namespace {

const QString service = QStringLiteral("org.freedesktop.secrets");
const QString servicePath = QStringLiteral("/org/freedesktop/secrets");
const QString serviceInterface = QStringLiteral("org.freedesktop.Secret.Service");
constexpr const char* password = "ruvo-headless-password";

// Blocks until the reply is in. A failure comes back as an error message rather than an exception,
// so success shows in the reply's type.
QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                  const QVariantList& arguments) {
  QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
  message.setArguments(arguments);
  return QDBusConnection::sessionBus().call(message);
}

QString defaultCollection() {
  const QDBusMessage reply = call(servicePath, serviceInterface, "ReadAlias", {"default"});
  if (reply.type() != QDBusMessage::ReplyMessage) return {};
  const QString path = reply.arguments().value(0).value<QDBusObjectPath>().path();
  // An object path cannot be empty, so the service answers "/" when the alias points to no
  // collection. That and a failed call both become an empty string, which the test's wait takes as
  // not ready yet.
  return path == "/" ? QString() : path;
}

bool lockedNow(const QString& collection) {
  const QDBusMessage reply = call(collection, "org.freedesktop.DBus.Properties", "Get",
                                  {"org.freedesktop.Secret.Collection", "Locked"});
  // Properties.Get returns its value wrapped in a variant, so it is unwrapped once before it can
  // be read as a bool.
  return reply.arguments().value(0).value<QDBusVariant>().variant().toBool();
}

// Unlocks with the password, as a login or another program's prompt would: gnome-keyring's own
// interface for that, with the password sent in a plain session.
void unlockWithPassword(const QString& collection) {
  // Has to run before a Secret is put into a message, or Qt D-Bus does not know how to write the
  // type.
  qDBusRegisterMetaType<Secret>();
  const QDBusMessage opened = call(servicePath, serviceInterface, "OpenSession",
                                   {"plain", QVariant::fromValue(QDBusVariant(QString()))});
  ASSERT_EQ(opened.type(), QDBusMessage::ReplyMessage) << opened.errorMessage().toStdString();
  // OpenSession returns the algorithm's output first and the session path second, hence argument
  // 1.
  const QDBusObjectPath session = opened.arguments().value(1).value<QDBusObjectPath>();
  const Secret secret{session, {}, password, "text/plain"};
  const QDBusMessage unlocked =
      call(servicePath, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
           "UnlockWithMasterPassword",
           {QVariant::fromValue(QDBusObjectPath(collection)), QVariant::fromValue(secret)});
  ASSERT_EQ(unlocked.type(), QDBusMessage::ReplyMessage) << unlocked.errorMessage().toStdString();
}

TEST(SecretServiceLock, FollowsTheDefaultCollectionBeingLockedAndUnlocked) {
  QString collection;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        collection = defaultCollection();
        return !collection.isEmpty() && !lockedNow(collection);
      },
      20000))
      << "the test keyring never became ready";

  platform::SecretServiceLock watch;
  ASSERT_TRUE(QTest::qWaitFor([&] { return watch.isLocked().has_value(); }, 20000));
  EXPECT_EQ(watch.isLocked(), false);
  QSignalSpy unlocks(&watch, &platform::SecretServiceLock::unlocked);

  const QDBusMessage locked =
      call(servicePath, serviceInterface, "Lock",
           {QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(collection)})});
  ASSERT_EQ(locked.type(), QDBusMessage::ReplyMessage);
  // isLocked() is an optional, and an empty one equals neither true nor false, so these waits end
  // only on a known state.
  ASSERT_TRUE(QTest::qWaitFor([&] { return watch.isLocked() == true; }, 20000));
  EXPECT_EQ(unlocks.count(), 0);

  // Without a display the service cannot show its prompt: asking changes nothing.
  watch.requestUnlock();
  ASSERT_NO_FATAL_FAILURE(unlockWithPassword(collection));
  ASSERT_TRUE(QTest::qWaitFor([&] { return watch.isLocked() == false; }, 20000));
  // The spy has been counting since before the lock, so exactly one signal means that neither
  // locking nor the unanswered request added one.
  EXPECT_EQ(unlocks.count(), 1);
}

}  // namespace
}  // namespace ruvo::test
