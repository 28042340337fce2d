// Moving to another installation through a backup: Ana, who chats with Cy (texts, a file, a
// group), writes a backup, checks it and erases everything. Bo, a new installation with its own
// data folder and keyring, refuses damaged archives and wrong codes without installing anything,
// then restores Ana's archive, starts on it as Ana and goes on chatting with Cy.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cctype>
#include <string>

#include "backup/RecoveryCode.hpp"
#include "e2e/HeadlessProcess.hpp"
#include "world/World.hpp"

namespace ruvo::test {
namespace {

using Json = nlohmann::json;

constexpr double kStep = 60;
constexpr double kTransfer = 120;
// The version's own protocol level; a group invitation needs at least 2.
constexpr int kFeatureLevel = 4;

constexpr const char* notABackupText = "That file isn't a Ruvo backup.";
constexpr const char* cannotWriteThereText =
    "That place can't be written as a file. Choose a file name in a folder.";
constexpr const char* erasedFolderText =
    "That folder is erased along with Ruvo's data. Choose another place, like an external drive.";
constexpr const char* newerFormatText =
    "This backup was made by a newer version of Ruvo. Update Ruvo, then try again.";
constexpr const char* wrongCodeText =
    "The recovery code doesn't match this backup, or the file is damaged.";
constexpr const char* typoText = "That code has a typo: check each character.";

// Takes a side's folder; returns its app data folder (store, files, staging folders).
QString dataFolder(const QString& folder) { return folder + "/data/data/Ruvo/Ruvo"; }

// Takes a side's folder and a name's prefix; returns the names of its app data folder that begin
// with it, joined by spaces.
std::string stagingFolders(const QString& folder, const QString& prefix) {
  QStringList names = namesIn(dataFolder(folder));
  names.removeIf([&prefix](const QString& name) { return !name.startsWith(prefix); });
  return names.join(' ').toStdString();
}

// Takes a group, the sender, a text and the receiver; sends the text into the group and waits
// until the receiver holds it and the sender counts it delivered.
void deliverInGroup(const std::string& group, HeadlessProcess& from, const std::string& text,
                    HeadlessProcess& to) {
  const std::string id =
      from.ok({{"cmd", "group-send"}, {"group", group}, {"text", text}}).at("message");
  to.waitFor(
      {{"groupMessages", {{"id", id}, {"group", group}, {"direction", "in"}, {"text", text}}},
       {"count", 1}},
      kStep);
  from.waitFor({{"groupMessages", {{"id", id}, {"status", "delivered"}}}}, kStep);
}

// Takes a code and a function of one character; returns the code with each character changed.
std::string mapped(std::string code, int (*change)(int)) {
  std::transform(code.begin(), code.end(), code.begin(),
                 [change](char c) { return static_cast<char>(change(c)); });
  return code;
}

std::string replaced(std::string code, char from, const std::string& to) {
  std::string out;
  for (const char c : code) out += c == from ? to : std::string(1, c);
  return out;
}

// The code with its last character, a check character, changed: it never parses.
std::string withWrongCheckCharacter(std::string code) {
  code.back() = code.back() == '0' ? '1' : '0';
  return code;
}

TEST(Backup, AnaMovesToBoAndChatsOnWithCy) {
  RUVO_REQUIRE_WORLD();
  QTemporaryDir dir;
  const QString anaFolder = dir.path() + "/ana";
  const QString boFolder = dir.path() + "/bo";
  const QString archive = dir.path() + "/Ruvo Backup.ruvobackup";
  HeadlessProcess ana("Ana", anaFolder);
  HeadlessProcess cy("Cy", dir.path() + "/cy");
  HeadlessProcess bo("Bo", boFolder);
  const World& world = World::instance();
  const Json settings = {{"relays", {world.relay("relay1").url.toStdString()}},
                         {"fileServers", {world.fileServer("files1").url.toStdString()}},
                         {"autoDownloadMB", 10}};
  ana.begin("Ana", settings);
  cy.begin("Cy", settings);

  // Ana's chat with Cy: texts both ways, a file and a group of the two.
  const Json invitation = ana.ok({{"cmd", "invite"}, {"name", ""}});
  const std::string cyAtAna = invitation.at("contact");
  const std::string anaAtCy =
      cy.ok({{"cmd", "accept"}, {"link", invitation.at("link")}, {"name", ""}}).at("contact");
  ana.waitFor({{"contacts", {{"id", cyAtAna}, {"state", "connected"}, {"level", kFeatureLevel}}}},
              kStep);
  cy.waitFor({{"contacts", {{"id", anaAtCy}, {"state", "connected"}, {"level", kFeatureLevel}}}},
             kStep);
  deliver(ana, cyAtAna, cy, anaAtCy, "Hello Cy", kStep);
  deliver(cy, anaAtCy, ana, cyAtAna, "Hi Ana", kStep);
  const QString photo = dir.path() + "/photo.bin";
  const std::string photoHash = writeRandomFile(photo, 300000, 30);
  const std::string photoMessage =
      ana.ok({{"cmd", "send-file"}, {"contact", cyAtAna}, {"path", photo.toStdString()}})
          .at("message");
  ana.waitFor({{"messages", {{"id", photoMessage}, {"file", {{"state", "sent"}}}}}}, kTransfer);
  cy.waitFor({{"messages", {{"id", photoMessage}, {"file", {{"state", "available"}}}}}}, kTransfer);
  const std::string group =
      ana.ok({{"cmd", "group-create"}, {"name", "Pair"}, {"contacts", {cyAtAna}}}).at("group");
  cy.waitFor({{"groups", {{"id", group}, {"state", "invited"}}}}, kStep);
  cy.ok({{"cmd", "group-join"}, {"group", group}});
  cy.waitFor({{"groups", {{"id", group}, {"state", "active"}}}}, kStep);
  deliverInGroup(group, ana, "Hello group", cy);
  deliverInGroup(group, cy, "Hi group", ana);
  ana.waitFor({{"outbox", 0}}, kStep);

  // A backup that cannot be written leaves nothing behind and the messenger running as before;
  // one that is no file, or that the erase after it would delete, is refused as such.
  const QString fifo = dir.path() + "/pipe.ruvobackup";
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  ASSERT_TRUE(QFile::link(dataFolder(anaFolder), dir.path() + "/linked"));
  const QString store = dataFolder(anaFolder) + "/Store/state.box";
  const struct {
    QString path;
    const char* error;  // null: the system's own
  } unwritable[] = {
      {dir.path() + "/missing/backup.ruvobackup", nullptr},
      {dir.path(), cannotWriteThereText},
      {fifo, cannotWriteThereText},
      {QStringLiteral("/dev/zero"), cannotWriteThereText},
      {QStringLiteral("/dev/full"), cannotWriteThereText},
      {store, erasedFolderText},
      {dataFolder(anaFolder) + "/a.ruvobackup", erasedFolderText},
      {dir.path() + "/linked/a.ruvobackup", erasedFolderText},
      {anaFolder + "/data/config/Ruvo/Ruvo/a.ruvobackup", erasedFolderText},
  };
  for (const auto& place : unwritable) {
    SCOPED_TRACE(place.path.toStdString());
    const Json failed = ana.command({{"cmd", "backup"}, {"path", place.path.toStdString()}});
    ASSERT_TRUE(failed.contains("error")) << failed.dump();
    if (place.error) {
      EXPECT_EQ(failed.at("error"), place.error);
    }
    EXPECT_EQ(ana.state().at("running"), true);
  }
  EXPECT_FALSE(QFile::exists(dataFolder(anaFolder) + "/a.ruvobackup"));

  // The backup: the code comes once, and the messenger stays stopped for the erase.
  const Json made = ana.ok({{"cmd", "backup"}, {"path", archive.toStdString()}});
  const std::string code = made.at("code");
  ASSERT_EQ(code.size(), 34u) << made.dump();
  ASSERT_TRUE(RecoveryCode::fromText(QString::fromStdString(code))) << code;
  EXPECT_EQ(ana.state().at("running"), false);

  // The code is taken back as people type it, and refused with one wrong character.
  const struct {
    std::string typed;
    Json answer;
  } typings[] = {
      {mapped(code, ::tolower), {{"ok", true}}},
      {replaced(code, '-', " "), {{"ok", true}}},
      {replaced(code, '-', ""), {{"ok", true}}},
      {withWrongCheckCharacter(code), {{"error", typoText}}},
  };
  for (const auto& [typed, answer] : typings) {
    SCOPED_TRACE(typed);
    EXPECT_EQ(
        ana.command({{"cmd", "check-backup"}, {"path", archive.toStdString()}, {"code", typed}}),
        answer);
  }
  EXPECT_EQ(stagingFolders(anaFolder, ".check-"), "");

  const QStringList folders = {dataFolder(anaFolder), anaFolder + "/data/config/Ruvo/Ruvo",
                               anaFolder + "/data/cache/Ruvo/Ruvo", anaFolder + "/data/run/ruvo"};
  EXPECT_EQ(ana.ok({{"cmd", "erase"}}), (Json{{"ok", true}}));
  ana.waitForEnd();
  for (const QString& folder : folders) {
    EXPECT_EQ(namesIn(folder), QStringList()) << folder.toStdString();
  }
  EXPECT_EQ(keyringItems(anaFolder), QStringList());
  ASSERT_TRUE(QFile::exists(archive));

  // A new installation refuses every damaged archive and wrong code, and keeps nothing of it.
  QFile original(archive);
  ASSERT_TRUE(original.open(QIODevice::ReadOnly));
  const QByteArray bytes = original.readAll();
  ASSERT_GT(bytes.size(), 33 + 2 * 65552) << "the archive has fewer than three records";
  const auto flipped = [&bytes](qsizetype at) {
    QByteArray copy = bytes;
    copy[at] = static_cast<char>(copy[at] ^ 0x01);
    return copy;
  };
  QByteArray newer = bytes;
  newer[12] = 2;
  const std::string otherCode = RecoveryCode::make().text();
  const struct {
    const char* what;
    QByteArray archive;
    std::string code;
    std::string error;
  } refusals[] = {
      {"wrong code", bytes, otherCode, wrongCodeText},
      {"magic", flipped(0), code, notABackupText},
      {"salt", flipped(20), code, wrongCodeText},
      {"first record", flipped(33 + 100), code, wrongCodeText},
      {"last record", flipped(bytes.size() - 1), code, wrongCodeText},
      {"truncated", bytes.left(bytes.size() - 100), code, wrongCodeText},
      {"format 2", newer, code, newerFormatText},
      {"wrong character", bytes, withWrongCheckCharacter(code), typoText},
  };
  bo.launch();
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    const QString path = dir.path() + "/damaged.ruvobackup";
    QFile damaged(path);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(damaged.write(refusal.archive), refusal.archive.size());
    damaged.close();
    EXPECT_EQ(
        bo.command({{"cmd", "restore"}, {"path", path.toStdString()}, {"code", refusal.code}}),
        (Json{{"error", refusal.error}}));
    EXPECT_EQ(bo.ok({{"cmd", "has-local-data"}}), (Json{{"hasLocalData", false}}));
    EXPECT_EQ(stagingFolders(boFolder, ".restore-"), "");
  }

  // The restore ends the process; the next start runs on Ana's data.
  const std::string typed = replaced(mapped(code, ::tolower), '-', " ");
  EXPECT_EQ(bo.command({{"cmd", "restore"}, {"path", archive.toStdString()}, {"code", typed}}),
            (Json{{"ok", true}}));
  bo.waitForEnd();
  EXPECT_EQ(stagingFolders(boFolder, ".restore-"), "");
  bo.launch();
  bo.ok({{"cmd", "start"}});
  const Json restored = bo.state();
  EXPECT_EQ(restored.at("contacts").size(), 1u) << restored.dump();
  for (const char* text : {"Hello Cy", "Hi Ana"}) {
    bo.waitFor({{"messages", {{"contact", cyAtAna}, {"text", text}}}, {"count", 1}}, 0);
  }
  bo.waitFor({{"groups", {{"id", group}, {"name", "Pair"}, {"state", "active"}}}}, 0);
  bo.waitFor({{"groupMessages", {{"group", group}, {"text", "Hi group"}}}}, 0);
  const QString saved = dir.path() + "/saved.bin";
  bo.ok({{"cmd", "save"}, {"message", photoMessage}, {"path", saved.toStdString()}});
  EXPECT_EQ(fileHash(saved), photoHash);

  // Bo is Ana to Cy now, in the chat and in the group, both ways.
  bo.waitFor({{"contacts", {{"id", cyAtAna}, {"state", "connected"}}}}, kStep);
  deliver(bo, cyAtAna, cy, anaAtCy, "Still me, on a new computer", kStep);
  deliver(cy, anaAtCy, bo, cyAtAna, "Welcome back", kStep);
  deliverInGroup(group, bo, "Group from the new computer", cy);
  deliverInGroup(group, cy, "Group welcome back", bo);
  bo.quit();
  cy.quit();
}

}  // namespace
}  // namespace ruvo::test
