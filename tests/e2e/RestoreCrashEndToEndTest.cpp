// A restore killed from outside at every step of its install: a driver on a never-used folder
// runs `restore` under strace, which kills it at the n-th call of one system call (each call that
// changes the folder or talks to the keyring, in turn, until the restore gets through). The next
// start must answer and find either the folder as it was, where the restore then runs again, or
// the whole restore: the chat, the file and the settings.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <map>
#include <string>

#include "e2e/HeadlessProcess.hpp"
#include "world/World.hpp"

namespace ruvo::test {
namespace {

using Json = nlohmann::json;

QString appDataOf(const QString& folder) { return folder + "/data/data/Ruvo/Ruvo"; }

// Takes a side's folder; returns the pid of its ruvo-headless (the launcher's descendant), or 0.
qint64 driverPid(const QString& folder) {
  const QByteArray data = (folder + "/data").toUtf8();
  for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool number = false;
    const qint64 pid = entry.toLongLong(&number);
    if (!number) continue;
    QFile cmdline("/proc/" + entry + "/cmdline");
    if (!cmdline.open(QIODevice::ReadOnly)) continue;
    const QList<QByteArray> arguments = cmdline.readAll().split('\0');
    if (!arguments.isEmpty() && arguments.first().endsWith("ruvo-headless") &&
        arguments.contains(data)) {
      return pid;
    }
  }
  return 0;
}

// What a start after a killed restore found.
enum class Found { asBefore, restored };

struct Round {
  bool killed = false;
  bool startable = true;
  Found found = Found::asBefore;
};

class RestoreCrash {
 public:
  RestoreCrash(QString root, QString archive, std::string code, std::string contact,
               std::string fileName)
      : root_(std::move(root)),
        archive_(std::move(archive)),
        code_(std::move(code)),
        contact_(std::move(contact)),
        fileName_(std::move(fileName)) {}

  // Takes a system call and n; restores into a new folder, killed at the n-th such call.
  Round run(const std::string& syscall, int n) {
    const QString folder =
        root_ + "/bo-" + QString::fromStdString(syscall) + "-" + QString::number(n);
    Round round;
    {
      HeadlessProcess bo("Bo", folder);
      bo.launch();
      EXPECT_EQ(bo.ok({{"cmd", "has-local-data"}}), (Json{{"hasLocalData", false}}));
      const qint64 pid = driverPid(folder);
      if (pid == 0) throw std::runtime_error("no ruvo-headless process found");
      QProcess strace;
      strace.setProcessChannelMode(QProcess::SeparateChannels);
      const QString set = QString::fromStdString(syscall);
      strace.start("strace", {"-f", "-o", "/dev/null", "-e", "trace=" + set, "-e",
                              "inject=" + set + ":signal=KILL:when=" + QString::number(n), "-p",
                              QString::number(pid)});
      if (!strace.waitForStarted()) throw std::runtime_error("strace did not start");
      // strace says so once it holds every thread ("Process N attached with M threads").
      QByteArray said;
      QElapsedTimer clock;
      clock.start();
      while (!said.contains("attached") && clock.elapsed() < 30000) {
        strace.waitForReadyRead(1000);
        said += strace.readAllStandardError();
      }
      if (!said.contains("attached")) throw std::runtime_error("strace did not attach");
      try {
        const Json answer =
            bo.command({{"cmd", "restore"}, {"path", archive_.toStdString()}, {"code", code_}});
        EXPECT_EQ(answer, (Json{{"ok", true}}));
      } catch (const std::runtime_error&) {
        round.killed = true;  // ended instead of answering
      }
      strace.waitForFinished(30000);
    }
    round.startable = startsAsOneInstallation(folder, round.found);
    if (round.startable && round.found == Found::asBefore) {
      // The restore runs again and gets through.
      HeadlessProcess again("Bo", folder);
      again.launch();
      EXPECT_EQ(
          again.command({{"cmd", "restore"}, {"path", archive_.toStdString()}, {"code", code_}}),
          (Json{{"ok", true}}));
      again.waitForEnd();
      Found after = Found::asBefore;
      EXPECT_TRUE(startsAsOneInstallation(folder, after));
      EXPECT_EQ(after, Found::restored);
    }
    return round;
  }

 private:
  // Takes a side's folder; starts it and says what it found. False when it does not start or
  // finds a mix.
  bool startsAsOneInstallation(const QString& folder, Found& found) {
    HeadlessProcess bo("Bo", folder);
    Json state;
    try {
      bo.launch();
      state = bo.state();
    } catch (const std::runtime_error& error) {
      ADD_FAILURE() << error.what();
      return false;
    }
    const bool chat =
        state.at("contacts").size() == 1 && state.at("contacts").at(0).at("id") == contact_;
    const bool file =
        namesIn(appDataOf(folder) + "/Files").contains(QString::fromStdString(fileName_));
    QFile settings(folder + "/data/config/Ruvo/Ruvo/settings.json");
    const bool named = settings.open(QIODevice::ReadOnly) && settings.readAll().contains("\"Ana\"");
    QStringList staged = namesIn(appDataOf(folder));
    staged.removeIf([](const QString& name) { return !name.startsWith(".restore-"); });
    EXPECT_EQ(staged, QStringList());
    EXPECT_TRUE(state.at("contacts").empty() || chat) << state.dump();
    bo.quit();
    if (chat && file && named) {
      found = Found::restored;
      return true;
    }
    found = Found::asBefore;
    EXPECT_FALSE(chat || file || named)
        << "a mix: chat " << chat << ", file " << file << ", settings " << named;
    return !(chat || file || named);
  }

  QString root_;
  QString archive_;
  std::string code_;
  std::string contact_;
  std::string fileName_;
};

TEST(RestoreCrash, ARestoreKilledAtEveryStepStartsAsBeforeOrWhole) {
  RUVO_REQUIRE_WORLD();
  if (QStandardPaths::findExecutable("strace").isEmpty()) GTEST_SKIP() << "no strace";
  QTemporaryDir dir;
  const QString archive = dir.path() + "/Ruvo Backup.ruvobackup";

  // Ana's installation: a name, a chat (an open invitation) and a stored file.
  HeadlessProcess ana("Ana", dir.path() + "/ana");
  ana.launch();
  ana.ok({{"cmd", "set"}, {"key", "displayName"}, {"value", "Ana"}});
  const std::string contact = ana.ok({{"cmd", "invite"}, {"name", ""}}).at("contact");
  const std::string fileName = "0F8FAD5B-D9CB-469F-A165-70867728950E.blob";
  QDir().mkpath(appDataOf(dir.path() + "/ana") + "/Files");
  writeRandomFile(appDataOf(dir.path() + "/ana") + "/Files/" + QString::fromStdString(fileName),
                  20000, 7);
  const std::string code = ana.ok({{"cmd", "backup"}, {"path", archive.toStdString()}}).at("code");
  ana.quit();

  RestoreCrash crash(dir.path(), archive, code, contact, fileName);
  // What changes the folder (renames and removals) and what talks to the keyring (the bus).
  std::map<std::string, int> kills;
  int unstartable = 0;
  int restored = 0;
  int asBefore = 0;
  for (const std::string syscall : {"rename", "unlink", "rmdir", "sendmsg"}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(syscall + " " + std::to_string(n));
      const Round round = crash.run(syscall, n);
      if (!round.startable) ++unstartable;
      if (!round.killed) break;
      ++kills[syscall];
      ++(round.found == Found::restored ? restored : asBefore);
      ASSERT_LT(n, 500) << "the restore never got through";
    }
  }
  EXPECT_EQ(unstartable, 0);
  std::string figures;
  for (const auto& [syscall, count] : kills)
    figures += syscall + " " + std::to_string(count) + ", ";
  std::printf("restore kills: %sstarted as before %d, restored %d, unstartable %d\n",
              figures.c_str(), asBefore, restored, unstartable);
  EXPECT_GT(asBefore, 0);
  EXPECT_GT(restored, 0);
}

}  // namespace
}  // namespace ruvo::test
