// ruvo-selftest-host under the real X server: the app as a test host runs a small suite and the
// host's fixture suite in its window. The summary moves on live, the deliberately failing test
// turns the bar red, and the fixture's Tor phases reach the network row; every step's window is
// saved under build/ui-shots/.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>

namespace ruvo::test {
namespace {

TEST(SelfTestHostWindow, RunsTheSuitesLiveAndShowsTheFailureInRed) {
  const QString shots =
      QStringLiteral(RUVO_BINARY_DIR "/ui-shots/SelfTestHostWindow.RunsTheSuitesLive");
  QDir(shots).removeRecursively();
  QProcess host;
  host.setProgram(QStringLiteral(RUVO_SELFTEST_HOST_PATH));
  host.setArguments({QStringLiteral("--gtest_also_run_disabled_tests"),
                     QStringLiteral("--gtest_filter=DISABLED_HostFixture.*:TestProgress.*"),
                     QStringLiteral("--shots"), shots});
  host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  host.start();
  ASSERT_TRUE(host.waitForFinished(300'000)) << "the host ends by itself";
  EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(host.exitCode(), 1) << "one test fails on purpose";

  QStringList lines;
  for (const QString& line : QString::fromUtf8(host.readAllStandardOutput()).split('\n')) {
    if (line.startsWith(QStringLiteral("progress: "))) lines << line.mid(10);
  }
  ASSERT_FALSE(lines.isEmpty());
  // 3 fixture tests and 4 of the test progress; each moment as the window showed it.
  EXPECT_EQ(lines.first(), QStringLiteral("0 of 7 tests |  | 0 running | "));
  EXPECT_TRUE(lines.contains(QStringLiteral("0 of 7 tests |  | 1 running | ")));
  EXPECT_TRUE(lines.contains(QStringLiteral("1 of 7 tests |  | 0 running | ")));
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
    return line.contains(QStringLiteral("| 1 failed |"));
  }));
  EXPECT_EQ(lines.last(),
            QStringLiteral("7 of 7 tests | 1 failed | 0 running | Connected to Tor through obfs4"));

  const QStringList saved =
      QDir(shots).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
  EXPECT_TRUE(saved.contains(QStringLiteral("01-start.png"))) << saved.join(' ').toStdString();
  EXPECT_TRUE(std::any_of(saved.begin(), saved.end(), [](const QString& name) {
    return name.endsWith(QStringLiteral("-DISABLED_HostFixture.FailsOnPurpose.png"));
  })) << saved.join(' ').toStdString();
  EXPECT_TRUE(saved.last().endsWith(QStringLiteral("-end.png")));
}

}  // namespace
}  // namespace ruvo::test
