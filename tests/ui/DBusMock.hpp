#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QVariantList>
#include <memory>
#include <vector>

namespace ruvo::test {

// python3-dbusmock's templates, each with its parameters (JSON text, or empty), on a bus of the
// test's own served as the system or the session bus, or on the process's own session bus (which
// the window tests' desktop session provides).
class DBusMock {
 public:
  enum class As { systemBus, sessionBus, currentSessionBus };
  struct Template {
    QString name;
    QString parameters;
  };
  // A method call the mock recorded.
  struct Call {
    QString method;
    QVariantList arguments;
  };

  DBusMock(As as, std::vector<Template> templates, QString connectionName)
      : as_(as), connectionName_(std::move(connectionName)) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (as != As::currentSessionBus) {
      daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
      if (!daemon_.waitForStarted(5000) || !daemon_.waitForReadyRead(5000)) return;
      address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
      environment.insert(
          as == As::systemBus ? "DBUS_SYSTEM_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS", address_);
    } else {
      address_ = environment.value("DBUS_SESSION_BUS_ADDRESS");
    }
    for (const Template& mocked : templates) {
      auto& mock = mocks_.emplace_back(std::make_unique<QProcess>());
      mock->setProcessEnvironment(environment);
      mock->setProcessChannelMode(QProcess::ForwardedErrorChannel);
      QStringList arguments = {"-m", "dbusmock", as == As::systemBus ? "--system" : "--session",
                               "--template", mocked.name};
      if (!mocked.parameters.isEmpty()) arguments << "--parameters" << mocked.parameters;
      // The system's Python, which has the distribution's dbusmock.
      mock->start("/usr/bin/python3", arguments);
    }
  }
  ~DBusMock() {
    if (as_ != As::currentSessionBus) QDBusConnection::disconnectFromBus(connectionName_);
    for (auto& mock : mocks_) {
      mock->kill();
      mock->waitForFinished(5000);
    }
    if (as_ != As::currentSessionBus) {
      daemon_.kill();
      daemon_.waitForFinished(5000);
    }
  }
  DBusMock(const DBusMock&) = delete;
  DBusMock& operator=(const DBusMock&) = delete;

  QDBusConnection bus() const {
    if (as_ == As::currentSessionBus) return QDBusConnection::sessionBus();
    return QDBusConnection::connectToBus(address_, connectionName_);
  }
  // Takes the names the templates own; waits until each is on the bus.
  bool isUp(const QStringList& names) const {
    if (address_.isEmpty()) return false;
    QDBusConnection connection = bus();
    return QTest::qWaitFor(
        [&] {
          for (const QString& name : names) {
            if (!connection.interface()->isServiceRegistered(name).value()) return false;
          }
          return true;
        },
        20000);
  }

  // Takes a mocked object's name and path; returns the calls it recorded, oldest first.
  std::vector<Call> calls(const QString& service, const QString& path) const {
    const QDBusMessage reply = bus().call(
        QDBusMessage::createMethodCall(service, path, "org.freedesktop.DBus.Mock", "GetCalls"));
    std::vector<Call> calls;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return calls;
    const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
      Call call;
      qulonglong time = 0;
      list.beginStructure();
      list >> time >> call.method >> call.arguments;
      list.endStructure();
      calls.push_back(std::move(call));
    }
    list.endArray();
    return calls;
  }
  // As above, only the calls of one method.
  std::vector<Call> calls(const QString& service, const QString& path,
                          const QString& method) const {
    std::vector<Call> matching;
    for (Call& call : calls(service, path)) {
      if (call.method == method) matching.push_back(std::move(call));
    }
    return matching;
  }
  // Takes a mocked object, a signal and its D-Bus signature and arguments; has the mock emit it.
  bool emitSignal(const QString& service, const QString& path, const QString& interface,
                  const QString& name, const QString& signature,
                  const QVariantList& arguments) const {
    QDBusMessage emitting =
        QDBusMessage::createMethodCall(service, path, "org.freedesktop.DBus.Mock", "EmitSignal");
    emitting << interface << name << signature << arguments;
    return bus().call(emitting).type() == QDBusMessage::ReplyMessage;
  }

 private:
  As as_;
  QString connectionName_;
  QProcess daemon_;
  QString address_;
  std::vector<std::unique_ptr<QProcess>> mocks_;
};

}  // namespace ruvo::test
