// Two people, each with their own ruvo-headless process, reach the world's relays only through
// the built-in Tor on the world's private Tor network (the fixture "tor-network"): Ana over plain
// Tor, Bo over the network's obfs4 bridge as a bridge of his own. They meet through an invitation
// and exchange texts, and every connection the relays hold then belongs to the Tor exit. With
// Ana's direct path to the network's relays blocked, her automatic bridge mode escalates to the
// network's bridge (which the driver's --tor-network makes the built-in obfs4 bridge).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include "e2e/HeadlessProcess.hpp"
#include "world/World.hpp"

namespace ruvo::test {
namespace {

using Json = nlohmann::json;

// Generous bounds: every step is a condition, these only end a step that never comes. Tor's
// bootstrap on the private network takes tens of seconds on a quiet machine, minutes on a busy one.
constexpr double kBootstrap = 240;
constexpr double kStep = 90;
// The automatic mode leaves plain Tor after a minute stuck, the snowflake step after three more.
constexpr double kEscalation = 480;
// The user the blocked side runs as: the block is a routing rule for its uid.
constexpr int kBlockedUid = 65534;
const QStringList kAsBlockedUser{QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
                                 QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")};

// Takes a command; runs it and returns whether it succeeded.
bool succeeds(QStringList command) {
  QProcess process;
  process.setProcessChannelMode(QProcess::ForwardedChannels);
  process.start(command.takeFirst(), command);
  return process.waitForFinished(15000) && process.exitStatus() == QProcess::NormalExit &&
         process.exitCode() == 0;
}

// While it lives, the world looks like a censored network for one user: a default route leaves
// through an interface that is up (so the network watch sees a path), and that user's
// connections to the given addresses are refused. Everything else, the world's own tors too,
// is untouched. Needs root; throws std::runtime_error when a step fails.
class BlockedDirectPath {
 public:
  BlockedDirectPath(int uid, const QStringList& addresses) {
    ip("link add ruvo-wan type veth peer name ruvo-wan-peer");
    ip("link set ruvo-wan-peer up");
    ip("link set ruvo-wan up");
    ip("addr add 10.99.0.2/24 dev ruvo-wan");
    ip("route add default via 10.99.0.1 dev ruvo-wan");
    // Loopback traffic is routed by the local table; rules ahead of it can refuse some first.
    ip("rule add pref 100 lookup local");
    ip("rule del pref 0");
    for (const QString& address : addresses) {
      ip(QStringLiteral("rule add pref 10 uidrange %1-%1 to %2 prohibit").arg(uid).arg(address));
    }
  }
  ~BlockedDirectPath() {
    // Rule by rule: whatever the constructor got done is undone.
    while (succeeds({"ip", "rule", "del", "pref", "10"})) {
    }
    if (succeeds({"ip", "rule", "add", "pref", "0", "lookup", "local"})) {
      succeeds({"ip", "rule", "del", "pref", "100"});
    }
    succeeds({"ip", "link", "del", "ruvo-wan"});
  }
  BlockedDirectPath(const BlockedDirectPath&) = delete;
  BlockedDirectPath& operator=(const BlockedDirectPath&) = delete;

 private:
  static void ip(const QString& line) {
    if (!succeeds(QStringList{QStringLiteral("ip")} + line.split(' '))) {
      throw std::runtime_error("ip " + line.toStdString() + " failed");
    }
  }
};

// Takes an address and a port; returns whether the blocked user can open a TCP connection there.
bool blockedUserConnects(const QString& address, int port) {
  return succeeds(kAsBlockedUser +
                  QStringList{QStringLiteral("bash"), QStringLiteral("-c"),
                              QStringLiteral("exec 3<>/dev/tcp/%1/%2").arg(address).arg(port)});
}

// Takes IPv4 addresses and a port; returns the pid of the process that holds each established TCP
// connection to one of them (0 when no process of this PID namespace holds it). Reads /proc.
std::vector<int> connectionOwners(const QStringList& addresses, quint16 port) {
  std::set<QString> remotes;
  for (const QString& address : addresses) {
    // /proc/net/tcp prints the address as the host reads the network-order word.
    const quint32 raw = qToBigEndian(QHostAddress(address).toIPv4Address());
    remotes.insert(QStringLiteral("%1:%2")
                       .arg(raw, 8, 16, QLatin1Char('0'))
                       .arg(port, 4, 16, QLatin1Char('0'))
                       .toUpper());
  }
  std::vector<QString> inodes;
  QFile table(QStringLiteral("/proc/net/tcp"));
  if (!table.open(QIODevice::ReadOnly)) return {};
  for (const QByteArray& line : table.readAll().split('\n')) {
    const QList<QByteArray> fields = line.simplified().split(' ');
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode; 01 is ESTABLISHED.
    if (fields.size() < 10 || fields[3] != "01") continue;
    if (remotes.contains(QString::fromLatin1(fields[2]))) {
      inodes.push_back(QString::fromLatin1(fields[9]));
    }
  }
  std::map<QString, int> holders;  // "socket:[inode]" -> pid
  for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool numeric = false;
    const int number = pid.toInt(&numeric);
    if (!numeric) continue;
    std::error_code error;
    for (const auto& fd :
         std::filesystem::directory_iterator("/proc/" + pid.toStdString() + "/fd", error)) {
      std::error_code ignored;
      const auto target = std::filesystem::read_symlink(fd.path(), ignored);
      if (!ignored) holders[QString::fromStdString(target.string())] = number;
    }
  }
  // 0 for a connection whose socket no process holds any more.
  std::vector<int> owners;
  for (const QString& inode : inodes) {
    const auto found = holders.find(QStringLiteral("socket:[%1]").arg(inode));
    owners.push_back(found == holders.end() ? 0 : found->second);
  }
  return owners;
}

class TorMessaging : public ::testing::Test {
 protected:
  void SetUp() override {
    RUVO_REQUIRE_WORLD();
    networkFile = World::instance().dir() + "/tor/network.json";
    QFile file(networkFile);
    if (!file.open(QIODevice::ReadOnly)) {
      GTEST_SKIP() << "the private Tor network is not up (fixture tor-network)";
    }
    network = QJsonDocument::fromJson(file.readAll()).object();
    for (const QString& name : relayNames) {
      relays.push_back(World::instance().relay(name).url.toStdString());
    }
  }

  // Takes a side's name and how to launch it; returns the side.
  std::unique_ptr<HeadlessProcess> side(const std::string& name, QStringList launcher = {}) {
    return std::make_unique<HeadlessProcess>(
        name, dir.path() + "/" + QString::fromStdString(name),
        QStringList{QStringLiteral("--tor-network"), networkFile}, std::move(launcher));
  }

  // Takes a side, its display name and its bridge settings; launches it on the built-in Tor
  // with relay1 and relay2 and starts its messenger.
  void begin(HeadlessProcess& side, const std::string& displayName, const Json& bridges) {
    const World& world = World::instance();
    const Json fileServers = {world.fileServer("files1").url.toStdString(),
                              world.fileServer("files2").url.toStdString()};
    Json settings = {{"relays", relays}, {"proxyMode", "builtInTor"}, {"fileServers", fileServers}};
    settings.update(bridges);
    side.begin(displayName, settings);
  }

  // Takes both sides, started; the first invites, the second accepts, a text goes each way with
  // its receipt, and nothing is left to send. The invitation waits for Tor to be ready on both.
  // Returns the contact ids at the first and at the second side.
  std::pair<std::string, std::string> meetAndTalk(HeadlessProcess& ana, HeadlessProcess& bo,
                                                  double patience = kBootstrap) {
    const Json invitation = ana.ok({{"cmd", "invite"}, {"name", ""}});
    const std::string boAtAna = invitation.at("contact");
    const std::string anaAtBo =
        bo.ok({{"cmd", "accept"}, {"link", invitation.at("link")}, {"name", ""}}).at("contact");
    ana.waitFor({{"contacts", {{"id", boAtAna}, {"state", "connected"}, {"name", "Bo"}}}},
                patience);
    bo.waitFor({{"contacts", {{"id", anaAtBo}, {"state", "connected"}, {"name", "Ana"}}}},
               patience);
    deliver(ana, boAtAna, bo, anaAtBo, "Hello Bo, through Tor");
    deliver(bo, anaAtBo, ana, boAtAna, "Hi Ana, through Tor too");
    for (HeadlessProcess* one : {&ana, &bo}) {
      SCOPED_TRACE(one->name());
      one->waitFor({{"outbox", 0}}, kStep);
      EXPECT_EQ(one->state()["messages"].size(), 2u);
    }
    return {boAtAna, anaAtBo};
  }

  // Takes the sender, its contact and the receiver; sends a small file, which the receiver
  // downloads by itself, and expects the receiver's copy to be the same bytes.
  void sendAFile(HeadlessProcess& from, const std::string& contact, HeadlessProcess& to) {
    QByteArray bytes(200 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) & 0xff);
    const QString path = dir.path() + "/through-tor.bin";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    file.close();
    const std::string id =
        from.ok({{"cmd", "send-file"}, {"contact", contact}, {"path", path.toStdString()}})
            .at("message");
    to.waitFor({{"messages", {{"id", id}, {"file", {{"state", "available"}}}}}}, kStep);
    const QString saved = dir.path() + "/saved.bin";
    to.ok({{"cmd", "save"}, {"message", id}, {"path", saved.toStdString()}});
    QFile copy(saved);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(QCryptographicHash::hash(copy.readAll(), QCryptographicHash::Sha256),
              QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
  }

  // Sends a text and waits for it on the other side and for its receipt.
  static void deliver(HeadlessProcess& from, const std::string& contact, HeadlessProcess& to,
                      const std::string& toContact, const std::string& text) {
    test::deliver(from, contact, to, toContact, text, kStep);
  }

  // Takes nothing; expects that the relays' TLS ports hold a connection for each side (each
  // side keeps one to each relay) and that the Tor exit holds every one of them. The suite runs
  // alone, so no other client is connected meanwhile.
  void expectOnlyTheExitConnected() {
    QFile pidFile(World::instance().dir() + "/tor/pids/tor-exit.pid");
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    const int exitPid = pidFile.readAll().trimmed().toInt();
    for (const QString& name : relayNames) {
      SCOPED_TRACE(name.toStdString());
      const QList<QHostAddress> addresses =
          QHostInfo::fromName(World::instance().relay(name).host).addresses();
      ASSERT_FALSE(addresses.isEmpty());
      std::vector<int> owners = connectionOwners({addresses.first().toString()}, 443);
      // A connection that closed between reading the table and finding its owner has none left
      // (a stream the exit has just ended): it says nothing about who held it.
      std::erase(owners, 0);
      EXPECT_GE(owners.size(), 2u);
      for (const int owner : owners) EXPECT_EQ(owner, exitPid);
    }
  }

  const std::vector<QString> relayNames{QStringLiteral("relay1"), QStringLiteral("relay2")};
  QTemporaryDir dir;
  QString networkFile;
  QJsonObject network;
  std::vector<std::string> relays;
};

TEST_F(TorMessaging, PlainTorAndAnOwnObfs4BridgeCarryInvitationAndTextsOnlyThroughTheExit) {
  const std::string bridgeLine = network["bridge"].toObject()["line"].toString().toStdString();
  ASSERT_FALSE(bridgeLine.empty());
  auto ana = side("Ana");
  auto bo = side("Bo");
  begin(*ana, "Ana", {{"torBridges", "none"}});
  begin(*bo, "Bo", {{"torBridges", "custom"}, {"customBridges", bridgeLine}});
  const auto [boAtAna, anaAtBo] = meetAndTalk(*ana, *bo);
  expectOnlyTheExitConnected();
  sendAFile(*ana, boAtAna, *bo);
}

TEST_F(TorMessaging, AutomaticModeEscalatesToTheBridgeWhenTheDirectPathIsBlocked) {
  if (::geteuid() != 0) GTEST_SKIP() << "blocking a path in the world needs root";
  QStringList blocked;
  for (const auto& authority : network["authorities"].toArray()) {
    blocked << authority.toObject()["address"].toString();
  }
  for (const auto& relay : network["relays"].toArray()) {
    blocked << relay.toObject()["address"].toString();
  }
  ASSERT_EQ(blocked.size(), 5);
  const QJsonObject bridge = network["bridge"].toObject();
  const int orPort = network["exit"].toObject()["orPort"].toInt();

  // Ana runs as the blocked user, in a folder of her own.
  ::chmod(dir.path().toLocal8Bit().constData(), 0755);
  const QByteArray anaFolder = (dir.path() + "/Ana").toLocal8Bit();
  ASSERT_EQ(::mkdir(anaFolder.constData(), 0700), 0);
  ASSERT_EQ(::chown(anaFolder.constData(), kBlockedUid, kBlockedUid), 0);

  const BlockedDirectPath censor(kBlockedUid, blocked);
  ASSERT_FALSE(blockedUserConnects(blocked.last(), orPort));
  ASSERT_TRUE(blockedUserConnects(bridge["address"].toString(), bridge["obfs4Port"].toInt()));

  auto ana = side("Ana", kAsBlockedUser);
  auto bo = side("Bo");
  begin(*ana, "Ana", {{"torBridges", "automatic"}});
  begin(*bo, "Bo", {{"torBridges", "none"}});
  meetAndTalk(*ana, *bo, kEscalation);
  expectOnlyTheExitConnected();
}

}  // namespace
}  // namespace ruvo::test
