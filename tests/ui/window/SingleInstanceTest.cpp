// One app per data folder: a later launch hands its link to the running app and ends at once,
// without touching the data; the link arrives exactly as it was given.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <cstdio>
#include <map>

#include "ui/common/Router.hpp"
#include "ui/window/AppHarness.hpp"
#include "world/World.hpp"

namespace ruvo::test {
namespace {

std::map<QString, QDateTime> filesBelow(const QString& folder) {
  std::map<QString, QDateTime> files;
  QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QFileInfo info(it.next());
    files[info.filePath()] = info.lastModified();
  }
  return files;
}

// Takes arguments; runs the unmodified `ruvo` binary in this session while this process's app
// keeps answering; returns its exit code and how long it took, or throws when it does not end
// within 10 s.
std::pair<int, qint64> launch(const QStringList& arguments) {
  QProcess second;
  QElapsedTimer clock;
  clock.start();
  second.start(QStringLiteral(RUVO_APP_PATH), arguments);
  if (!second.waitForStarted() ||
      !QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 10000)) {
    second.kill();
    second.waitForFinished();
    throw std::runtime_error("the second launch did not end");
  }
  return {second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1, clock.elapsed()};
}

TEST(SingleInstance, ALinkGivenToASecondLaunchReachesTheRunningAppVerbatim) {
  RUVO_REQUIRE_WORLD();
  AppHarness app;
  app.writeSettings({{"hasChosenPrivacy", true}});
  app.start();
  app.waitForObject(QStringLiteral("contentView"));
  const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  // Settled: the store of a fresh start has been written.
  app.waitUntil([&] { return !filesBelow(data + "/Store").empty(); }, "the store was written");
  const auto before = filesBelow(data);

  // Upper-case escapes and a mixed-case payload: a URL parser would change both.
  const QString link = QStringLiteral("ruvo://invite#AbC%41-_x");
  const auto [code, took] = launch({link});
  EXPECT_EQ(code, 0);
  // Seen well under 2 s; only the end itself is a condition here (the machine may be busy).
  std::printf("the forwarding launch took %lld ms\n", static_cast<long long>(took));
  // The main window takes the link over into the new-chat sheet's accept mode, as typed.
  app.waitUntil([&] { return app.find(QStringLiteral("inviteLinkField")) != nullptr; },
                "the accept sheet opened");
  EXPECT_EQ(app.text(QStringLiteral("inviteLinkField")), link);
  EXPECT_FALSE(app.app().app().router().pendingInviteLink());
  app.shot(QStringLiteral("link-forwarded"));

  // A plain second launch only raises the window.
  EXPECT_EQ(launch({}).first, 0);
  EXPECT_EQ(filesBelow(data), before) << "the second launches touched the data";
}

}  // namespace
}  // namespace ruvo::test
