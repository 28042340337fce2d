#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <string>

#include "DnsTestSupport.hpp"
#include "world/World.hpp"

namespace ruvo::platform::dns::test {

using namespace std::chrono_literals;

inline const QString kDohAddress = QStringLiteral("127.0.0.30");  // doh.example

// The world address of a host the hosts file names.
inline QString worldAddress(const QString& host) {
  const QHostInfo info = QHostInfo::fromName(host);
  return info.addresses().isEmpty() ? QString() : info.addresses().first().toString();
}

// A DNS-over-HTTPS resolver for tests inside the world: unbound serving local data only, over
// HTTPS with the world's certificate on doh.example (127.0.0.30) at a port of its own, so that
// test processes running side by side do not meet; every query is logged. Its names:
// relay1.dohonly.example and relay2.dohonly.example (A: relay1's and relay2's world addresses),
// alias.dohonly.example (a CNAME to relay1.dohonly.example, served without the target's
// address) and v6only.dohonly.example (AAAA ::1), and whatever `extraRecords` add (unbound
// local-data lines such as "relay1.example. 60 IN A 127.0.0.2"). Stopped with the object.
class DohServer {
 public:
  explicit DohServer(const QStringList& extraRecords = {}) {
    const World& world = World::instance();
    const QString program = QStandardPaths::findExecutable(
        QStringLiteral("unbound"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    if (program.isEmpty()) {
      problem = "unbound is not installed (scripts/setup installs it)";
      return;
    }
    {
      QTcpServer probe;
      if (!probe.listen(QHostAddress(kDohAddress), 0)) {
        problem = "no free port on doh.example";
        return;
      }
      port = probe.serverPort();
    }
    const QString pid = QString::number(QCoreApplication::applicationPid());
    folder = QDir(world.dir()).filePath(QStringLiteral("doh-") + pid);
    QDir().mkpath(folder);
    log = QDir(world.dir()).filePath(QStringLiteral("logs/doh-%1.log").arg(pid));
    const QString relay1 = worldAddress(QStringLiteral("relay1.example"));
    const QString relay2 = worldAddress(QStringLiteral("relay2.example"));
    QString extra;
    for (const QString& record : extraRecords) {
      extra += QStringLiteral("  local-data: \"%1\"\n").arg(record);
    }
    const QString config =
        QStringLiteral(
            "server:\n"
            "  verbosity: 1\n"
            "  log-queries: yes\n"
            "  use-syslog: no\n"
            "  logfile: \"%1\"\n"
            "  username: \"\"\n"
            "  chroot: \"\"\n"
            "  directory: \"%2\"\n"
            "  pidfile: \"%2/unbound.pid\"\n"
            "  do-daemonize: no\n"
            "  interface: %3@%4\n"
            "  https-port: %4\n"
            "  tls-service-key: \"%5/server.key\"\n"
            "  tls-service-pem: \"%5/server.pem\"\n"
            "  do-ip6: no\n"
            "  access-control: 127.0.0.0/8 allow\n"
            "  module-config: \"iterator\"\n"
            // Nothing is looked up elsewhere: only the local data below exists.
            "  local-zone: \".\" refuse\n"
            "  local-zone: \"dohonly.example.\" static\n"
            "  local-data: \"relay1.dohonly.example. 60 IN A %6\"\n"
            "  local-data: \"relay2.dohonly.example. 60 IN A %7\"\n"
            // Served alone, without the target's address: the client must ask again.
            "  local-data: \"alias.dohonly.example. 60 IN CNAME relay1.dohonly.example.\"\n"
            "  local-data: \"v6only.dohonly.example. 60 IN AAAA ::1\"\n"
            "%8"
            "remote-control:\n"
            "  control-enable: no\n")
            .arg(log, folder, kDohAddress, QString::number(port), world.dir(), relay1, relay2,
                 extra);
    QFile file(QDir(folder).filePath(QStringLiteral("unbound.conf")));
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0) {
      problem = "cannot write unbound.conf";
      return;
    }
    file.close();
    process.setProgram(program);
    process.setArguments({QStringLiteral("-d"), QStringLiteral("-c"), file.fileName()});
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardOutputFile(log + QStringLiteral(".out"));
    process.start();
    QTcpSocket probe;
    const bool up = spinUntil(
        [&] {
          if (process.state() == QProcess::NotRunning) return true;
          if (probe.state() == QAbstractSocket::ConnectedState) return true;
          if (probe.state() == QAbstractSocket::UnconnectedState) {
            probe.connectToHost(QHostAddress(kDohAddress), port);
          }
          return false;
        },
        10s);
    if (!up || process.state() != QProcess::Running) {
      problem = "unbound did not start; see " + log.toStdString();
    }
  }

  ~DohServer() {
    process.terminate();
    if (!process.waitForFinished(5000)) process.kill();
    process.waitForFinished(5000);
  }

  QString url(const QString& host = QStringLiteral("doh.example")) const {
    return QStringLiteral("https://%1:%2/dns-query").arg(host).arg(port);
  }

  // Takes a query line's name and type ("relay1.dohonly.example. A"); returns whether unbound
  // logged such a query.
  bool logged(const QString& query) const {
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly)) return false;
    return QString::fromUtf8(file.readAll()).contains(query + QStringLiteral(" IN"));
  }

  std::string problem;
  quint16 port = 0;
  QString folder;
  QString log;
  QProcess process;
};

}  // namespace ruvo::platform::dns::test
