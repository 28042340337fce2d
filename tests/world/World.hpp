#pragma once

#include <QNetworkProxy>
#include <QString>
#include <QStringList>
#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace ruvo {

// The hermetic test world as a test sees it: host names, ports, the SOCKS5 credentials, the CA,
// the servers' logs, and control of the servers (stop, start, faults). Tests run inside
// tests/world/enter with the CTest fixture "world"; outside it, RUVO_REQUIRE_WORLD() skips them.
//
// Servers are shared by every test of a run, which may run in parallel: stop and restart only the
// restartable relay (relay4), holding the CTest RESOURCE_LOCK "world.relay4" when more than one
// suite does; narrow a file server fault to the test's own blob (sha256).
class World {
 public:
  struct Relay {
    QString name;  // "relay1"
    QString host;  // "relay1.example"
    QString url;   // "wss://relay1.example"
    bool requiresAuth = false;
    bool restartable = false;  // the relay tests may stop and restart (relay4); others stay up
  };

  struct FileServer {
    QString name;  // "files1"
    QString host;  // "files1.example"
    QString url;   // "https://files1.example"
  };

  enum class Fault { WrongHash, CorruptBody, Error500, Drop, SlowBody };

  struct FaultSetting {
    Fault fault = Fault::Error500;
    QStringList methods;                   // empty: every method the fault applies to
    QString sha256;                        // empty: every blob
    std::optional<int> times;              // how many requests it hits; none: until cleared
    std::chrono::milliseconds slow{3000};  // SlowBody: time over which the body trickles
  };

  struct SocksConnect {
    QString user;              // user name the client offered (empty if none)
    QString auth;              // "ok", "failed", "none" or "refused"
    QString target;            // "host:port" asked for (empty if it never got that far)
    std::optional<int> reply;  // SOCKS5 reply code from the proxy
  };

  struct FileRequest {
    QString method;
    QString path;
    QString verb;               // "t" tag of the authorization, empty if none
    std::optional<int> status;  // none when the connection was dropped
    QString fault;              // fault applied, empty if none
    QString sha256;             // the blob it names (an upload's by its body), empty if none
  };

  // Takes nothing; returns whether this process runs inside a started test world. Never throws.
  static bool inside();
  // Takes nothing; returns the message a test shows when it skips outside the world.
  static QString notInsideMessage();
  // Takes nothing; returns the world of this run. Throws std::runtime_error outside it.
  static const World& instance();

  // Takes nothing; returns the run folder (CA, world.json, logs, pid files).
  QString dir() const;
  // Takes nothing; returns the path of the test CA's certificate (PEM).
  QString caPath() const;

  // Takes nothing; returns the relays' names ("relay1", ...).
  QStringList relayNames() const;
  // Takes a relay name; returns its host, URL and auth flag. Throws std::out_of_range if unknown.
  Relay relay(const QString& name) const;
  // Takes a file server name ("files1"); returns its host and URL. Throws std::out_of_range.
  FileServer fileServer(const QString& name) const;
  // Takes nothing; returns host names that resolve in the world but have no server behind them.
  QStringList spareHosts() const;

  // Takes nothing; return the proxy's host name, port and credentials.
  QString socksHost() const;
  quint16 socksPort() const;
  QString socksUser() const;
  QString socksPassword() const;
  // Takes an optional password; returns the world's SOCKS5 proxy (user name, that password or
  // the right one, remote host name resolution), to set on a socket or manager.
  QNetworkProxy socksProxy(std::optional<QString> password = std::nullopt) const;

  // Take a server name (relayN, filesN, "socks"); stop it, start it, or both; return once it is
  // down or accepts connections. Throw std::runtime_error when the server fails to do so.
  void stopServer(const QString& name) const;
  void startServer(const QString& name) const;
  void restartServer(const QString& name) const;

  // Takes a relay name; returns every event in its database (expired ones too), oldest first.
  // Throws std::runtime_error if the database cannot be read.
  std::vector<nlohmann::json> relayEvents(const QString& name) const;

  // Take a file server name (and a fault); add a fault its next requests meet, or remove the
  // faults this process added (other processes' settings stay).
  // Throw std::runtime_error if the fault file cannot be written.
  void setFileServerFault(const QString& name, const FaultSetting& setting) const;
  void clearFileServerFault(const QString& name) const;

  // Take nothing or a file server name; return the proxy's connections or the server's
  // requests so far, oldest first. Never throw (a missing log is empty).
  std::vector<SocksConnect> socksLog() const;
  std::vector<FileRequest> fileServerLog(const QString& name) const;

  // The maker's update server (updates.mjs): its URL ("https://updates.example"), the folder it
  // serves files from, and how many requests named `path` ("/name") so far. Never throw.
  QString updatesURL() const;
  QString updatesFolder() const;
  int updateRequests(const QString& path) const;

  // Takes a script of tests/world and its arguments; runs it with Node inside the world and
  // returns its standard output. Throws std::runtime_error when it fails or times out.
  QByteArray runNode(const QString& script, const QStringList& arguments) const;

 private:
  explicit World(nlohmann::json config);
  void ctl(const QStringList& arguments) const;

  nlohmann::json config_;
  // The fault settings this process has written, by file server, for clearFileServerFault.
  mutable std::mutex faultsMutex_;
  mutable std::map<QString, std::vector<QString>> faultFiles_;
};

}  // namespace ruvo

// Skips the current GoogleTest test, with a clear message, outside the test world.
#define RUVO_REQUIRE_WORLD()                                           \
  do {                                                                 \
    if (!::ruvo::World::inside()) {                                    \
      GTEST_SKIP() << ::ruvo::World::notInsideMessage().toStdString(); \
    }                                                                  \
  } while (false)
