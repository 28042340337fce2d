/*
 * Finds the running test world through an environment variable and turns its world.json into typed
 * lookups, log readers and server controls. The JSON is parsed once, on the first call of
 * instance(), and later accessors read their values out of that kept copy, so a missing key
 * surfaces at the call that needs it. Logs are read afresh from disk per call. Stopping, starting
 * and dumping servers go through Node scripts run as blocking child processes, while file server
 * faults are passed as JSON files in a folder. The paths of those files are the state that changes
 * after construction; a mutex guards them.
 */
#include "world/World.hpp"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QUuid>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace ruvo {
namespace {

constexpr int kNodeTimeoutMs = 60'000;

// An unset variable gives a null string and a blank one an empty string; inside() treats both as
// outside the world.
QString worldDirFromEnvironment() {
  const char* dir = std::getenv("RUVO_WORLD_DIR");
  return dir == nullptr ? QString() : QString::fromLocal8Bit(dir);
}

// Throws a JSON type error when the value is not a string; optionalString is the forgiving
// counterpart for log lines.
QString str(const nlohmann::json& value) {
  return QString::fromStdString(value.get<std::string>());
}

// A file that cannot be opened counts as an empty log, because a server may not have written one
// yet.
std::vector<nlohmann::json> readJsonLines(const QString& path) {
  std::vector<nlohmann::json> lines;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return lines;
  for (const QByteArray& line : file.readAll().split('\n')) {
    if (line.trimmed().isEmpty()) continue;
    // A line being appended right now may be cut short; it is not there yet.
    auto parsed = nlohmann::json::parse(line.toStdString(), nullptr, false);
    // With exceptions turned off, parse marks bad input as discarded. A half-written last line is
    // thus skipped now and returned by a later call, once it is complete.
    if (!parsed.is_discarded()) lines.push_back(std::move(parsed));
  }
  return lines;
}

QString optionalString(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  // A missing key, a null and a value of another type all become an empty string, so callers
  // cannot tell them apart.
  return it == object.end() || !it->is_string() ? QString() : str(*it);
}

std::optional<int> optionalInt(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  // A null or a fraction such as 200.5 gives no value rather than a rounded one.
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int>();
}

// These strings go into the fault file, so they must stay in step with what the file server reads
// there.
const char* faultName(World::Fault fault) {
  switch (fault) {
    case World::Fault::WrongHash:
      return "wrong-hash";
    case World::Fault::CorruptBody:
      return "corrupt-body";
    case World::Fault::Error500:
      return "error-500";
    case World::Fault::Drop:
      return "drop";
    case World::Fault::SlowBody:
      return "slow-body";
  }
  // Reached only by a value that is none of the enumerators. The switch has no default, so a
  // compiler can warn when a new fault is not handled.
  return "error-500";
}

}  // namespace

bool World::inside() {
  const QString dir = worldDirFromEnvironment();
  // The variable alone is not enough: a value left over from a removed run folder has no
  // world.json and counts as outside.
  return !dir.isEmpty() && QFile::exists(QDir(dir).filePath("world.json"));
}

QString World::notInsideMessage() {
  return QStringLiteral(
      "not inside the test world: run the tests under tests/world/enter (as root), "
      "e.g. tests/world/enter ctest --test-dir build -L e2e");
}

const World& World::instance() {
  // A static local is initialised once even if threads race for it. If the lambda throws, it stays
  // uninitialised and the next call tries again. World holds a mutex and cannot be moved, so the
  // lambda must return a temporary that is built in place.
  static const World world = [] {
    if (!inside()) throw std::runtime_error(notInsideMessage().toStdString());
    QFile file(QDir(worldDirFromEnvironment()).filePath("world.json"));
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read world.json");
    return World(nlohmann::json::parse(file.readAll().toStdString()));
  }();
  return world;
}

World::World(nlohmann::json config) : config_(std::move(config)) {}

QString World::dir() const { return str(config_.at("dir")); }
QString World::caPath() const { return str(config_.at("ca")); }

QStringList World::relayNames() const {
  QStringList names;
  // JSON objects are kept sorted by key here, so the names come in alphabetical order, not in the
  // order of the file.
  for (const auto& [name, relay] : config_.at("relays").items())
    names << QString::fromStdString(name);
  return names;
}

World::Relay World::relay(const QString& name) const {
  const auto& conf = config_.at("relays").at(name.toStdString());
  // The values fill Relay by position. The two flags at the end are both bool, so swapping them
  // would compile and go unnoticed.
  return {name, str(conf.at("host")), str(conf.at("url")), conf.at("auth").get<bool>(),
          conf.at("restartable").get<bool>()};
}

World::FileServer World::fileServer(const QString& name) const {
  const auto& conf = config_.at("fileServers").at(name.toStdString());
  return {name, str(conf.at("host")), str(conf.at("url"))};
}

QStringList World::spareHosts() const {
  QStringList hosts;
  for (const auto& host : config_.at("spareHosts")) hosts << str(host);
  return hosts;
}

QString World::socksHost() const { return str(config_.at("socks").at("host")); }
quint16 World::socksPort() const { return config_.at("socks").at("port").get<quint16>(); }
QString World::socksUser() const { return str(config_.at("socks").at("user")); }
QString World::socksPassword() const { return str(config_.at("socks").at("password")); }

QNetworkProxy World::socksProxy(std::optional<QString> password) const {
  // Only an absent password falls back to the right one; an empty string is sent as it is.
  QNetworkProxy proxy(QNetworkProxy::Socks5Proxy, socksHost(), socksPort(), socksUser(),
                      password.value_or(socksPassword()));
  // Replaces the default capabilities. Host name lookup makes Qt hand the name to the proxy
  // instead of resolving it first, which is why the proxy's log shows targets such as
  // relay1.example:443.
  proxy.setCapabilities(QNetworkProxy::TunnelingCapability |
                        QNetworkProxy::HostNameLookupCapability);
  return proxy;
}

void World::stopServer(const QString& name) const { ctl({"stop", name}); }
void World::startServer(const QString& name) const { ctl({"start", name}); }
void World::restartServer(const QString& name) const { ctl({"restart", name}); }

std::vector<nlohmann::json> World::relayEvents(const QString& name) const {
  relay(name);  // unknown names throw here, not in a child process
  std::vector<nlohmann::json> events;
  for (const QByteArray& line : runNode("ctl.mjs", {"dump", name}).split('\n')) {
    // Unlike readJsonLines, a broken line throws: the script has already ended, so its output
    // cannot be half written.
    if (!line.trimmed().isEmpty()) events.push_back(nlohmann::json::parse(line.toStdString()));
  }
  return events;
}

void World::setFileServerFault(const QString& name, const FaultSetting& setting) const {
  // Looked up first, so an unknown server name throws before anything is written.
  const auto& conf = config_.at("fileServers").at(name.toStdString());
  // A fresh id makes the server count "times" afresh even for a setting equal to the last one.
  nlohmann::json fault = {{"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()},
                          {"fault", faultName(setting.fault)},
                          {"slowMs", setting.slow.count()}};
  // Limits left empty are left out of the file altogether, which stands for "applies to all".
  if (!setting.methods.isEmpty()) {
    fault["methods"] = nlohmann::json::array();
    for (const QString& method : setting.methods) fault["methods"].push_back(method.toStdString());
  }
  if (!setting.sha256.isEmpty()) fault["sha256"] = setting.sha256.toStdString();
  // Tests whether a count was given, not its value: a count of 0 is still written.
  if (setting.times) fault["times"] = *setting.times;

  // One file per setting, written whole and renamed into place, so the server never reads half a
  // setting and tests running at the same time keep their own.
  const QString folder = str(conf.at("faultDir"));
  QDir().mkpath(folder);
  const QString path = folder + "/" + str(fault.at("id")) + ".json";
  QSaveFile file(path);
  const std::string text = fault.dump();
  // Nothing appears under the final name until commit succeeds. A failure in any of the three
  // steps throws before the path is recorded below.
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(text.data(), static_cast<qint64>(text.size())) !=
          static_cast<qint64>(text.size()) ||
      !file.commit()) {
    throw std::runtime_error("cannot write the fault file of " + name.toStdString());
  }
  const std::lock_guard lock(faultsMutex_);
  faultFiles_[name].push_back(path);
}

void World::clearFileServerFault(const QString& name) const {
  // Only this process's settings: other tests may be using the same server right now.
  const std::lock_guard lock(faultsMutex_);
  // For a server without faults the lookup creates an empty list, which the erase removes again,
  // so clearing twice does no harm.
  for (const QString& path : faultFiles_[name]) QFile::remove(path);
  faultFiles_.erase(name);
}

std::vector<World::SocksConnect> World::socksLog() const {
  std::vector<SocksConnect> entries;
  for (const auto& line : readJsonLines(str(config_.at("socks").at("connectLog")))) {
    entries.push_back({optionalString(line, "user"), optionalString(line, "auth"),
                       optionalString(line, "target"), optionalInt(line, "reply")});
  }
  return entries;
}

QString World::updatesURL() const { return str(config_.at("updates").at("url")); }

QString World::updatesFolder() const { return str(config_.at("updates").at("dir")); }

int World::updateRequests(const QString& path) const {
  int count = 0;
  for (const auto& line : readJsonLines(str(config_.at("updates").at("requestLog")))) {
    // The comparison is exact, so a logged path with a query string is not counted for the bare
    // path.
    if (optionalString(line, "path") == path) ++count;
  }
  return count;
}

std::vector<World::FileRequest> World::fileServerLog(const QString& name) const {
  std::vector<FileRequest> entries;
  const auto& conf = config_.at("fileServers").at(name.toStdString());
  for (const auto& line : readJsonLines(str(conf.at("requestLog")))) {
    entries.push_back({optionalString(line, "method"), optionalString(line, "path"),
                       optionalString(line, "verb"), optionalInt(line, "status"),
                       optionalString(line, "fault"), optionalString(line, "sha256")});
  }
  return entries;
}

QByteArray World::runNode(const QString& script, const QStringList& arguments) const {
  QProcess node;
  node.setProgram(QStringLiteral(RUVO_NODE_EXECUTABLE));
  node.setArguments(QStringList{QDir(QStringLiteral(RUVO_WORLD_SCRIPTS)).filePath(script)} +
                    arguments);
  node.start();
  // Blocks the calling thread, but keeps collecting the child's output meanwhile, so a large dump
  // does not stall on a full pipe.
  const bool finished = node.waitForFinished(kNodeTimeoutMs);
  if (!finished || node.exitStatus() != QProcess::NormalExit || node.exitCode() != 0) {
    // False also when Node could not be started. After a timeout the script is killed and waited
    // for, so that no process stays behind and its error output can go into the message.
    if (!finished) node.kill();
    node.waitForFinished();
    throw std::runtime_error("node " + script.toStdString() + " " +
                             arguments.join(' ').toStdString() +
                             " failed: " + node.readAllStandardError().toStdString());
  }
  return node.readAllStandardOutput();
}

void World::ctl(const QStringList& arguments) const { runNode("ctl.mjs", arguments); }

}  // namespace ruvo
