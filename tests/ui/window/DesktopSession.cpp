/*
 * Drives the desktop around the app under test: the session's secret keyring over D-Bus, and
 * windows, keys and screenshots through command-line tools. Nothing is remembered between calls,
 * so the default collection is looked up afresh each time. The window ID that waitForWindow
 * returns is what typeInto needs. Waits run through QTest::qWaitFor, which keeps this thread's
 * event loop turning, and a wait that runs out ends in std::runtime_error.
 */
#include "ui/window/DesktopSession.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QProcess>
#include <QTest>
#include <stdexcept>

namespace ruvo::test::DesktopSession {

namespace {

const QString service = QStringLiteral("org.freedesktop.secrets");
const QString servicePath = QStringLiteral("/org/freedesktop/secrets");
const QString serviceInterface = QStringLiteral("org.freedesktop.Secret.Service");

QString defaultCollection() {
  QDBusMessage call = QDBusMessage::createMethodCall(service, servicePath, serviceInterface,
                                                     QStringLiteral("ReadAlias"));
  call << QStringLiteral("default");
  QDBusReply<QDBusObjectPath> reply = QDBusConnection::sessionBus().call(call);
  // The service answers "/" when no collection has the alias; that and a failed call both become
  // an empty path.
  if (!reply.isValid() || reply.value().path() == QLatin1String("/")) return {};
  return reply.value().path();
}

// Returns nullopt when the property cannot be read, so callers can tell "unlocked" from "no
// answer".
std::optional<bool> lockedState(const QString& collection) {
  QDBusMessage get = QDBusMessage::createMethodCall(
      service, collection, QStringLiteral("org.freedesktop.DBus.Properties"),
      QStringLiteral("Get"));
  get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
  QDBusReply<QDBusVariant> reply = QDBusConnection::sessionBus().call(get);
  if (!reply.isValid()) return std::nullopt;
  return reply.value().variant().toBool();
}

}  // namespace

void lockKeyring() {
  QString collection;
  const bool ready = QTest::qWaitFor(
      [&collection] {
        // Looked up on each turn, since the collection may appear late. Comparing with false also
        // rejects nullopt, so only a confirmed unlocked keyring ends the wait.
        collection = defaultCollection();
        return !collection.isEmpty() && lockedState(collection) == false;
      },
      20000);
  if (!ready) throw std::runtime_error("the test keyring never became ready");
  QDBusMessage lock = QDBusMessage::createMethodCall(service, servicePath, serviceInterface,
                                                     QStringLiteral("Lock"));
  lock << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(collection)});
  const QDBusMessage reply = QDBusConnection::sessionBus().call(lock);
  // A reply without an error is not proof, as Lock may answer with a prompt instead; the Locked
  // property decides.
  if (reply.type() == QDBusMessage::ErrorMessage || !keyringLocked()) {
    throw std::runtime_error("the test keyring could not be locked");
  }
}

bool keyringLocked() {
  const QString collection = defaultCollection();
  // A missing collection or an unreadable property counts as not locked.
  return !collection.isEmpty() && lockedState(collection).value_or(false);
}

// Returns standard output once the program has ended, whatever its exit code; throws if it does
// not start within 10 seconds or end within 20 more.
QString run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  // Waiting with the event loop running: the app in this process may have to answer the program
  // (the clipboard's owner does).
  if (!process.waitForStarted(10000) ||
      !QTest::qWaitFor([&process] { return process.state() == QProcess::NotRunning; }, 20000)) {
    process.kill();
    process.waitForFinished(5000);
    throw std::runtime_error(program.toStdString() + " did not finish");
  }
  return QString::fromUtf8(process.readAllStandardOutput());
}

QString waitForWindow(const QString& title, std::chrono::milliseconds patience) {
  QString window;
  const bool shown = QTest::qWaitFor(
      [&] {
        QProcess search;
        search.start(QStringLiteral("xdotool"),
                     {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                      QStringLiteral("--name"), title});
        search.waitForFinished(5000);
        // The search prints one ID per line and the first is taken: "41\n42\n" gives "41". No
        // match gives an empty string, so the polling goes on.
        window = QString::fromUtf8(search.readAllStandardOutput()).split('\n').value(0).trimmed();
        return !window.isEmpty();
      },
      static_cast<int>(patience.count()));
  if (!shown) throw std::runtime_error("no window titled " + title.toStdString() + " appeared");
  return window;
}

void shootScreen(const QString& path) {
  run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
}

void typeInto(const QString& window, const QString& text) {
  // Keys go to the active window, so --sync waits for the activation before typing starts.
  run(QStringLiteral("xdotool"),
      {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
  run(QStringLiteral("xdotool"),
      {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
  run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
}

}  // namespace ruvo::test::DesktopSession
