/*
 * Runs the app's binary as a child process to its end, and maps a folder's files to their change
 * times, so that a map taken before a launch can be compared with one taken after.
 */
#include "ui/window/SecondLaunch.hpp"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <stdexcept>

namespace ruvo::test {

SecondLaunch launchRuvo(const QStringList& arguments, std::chrono::milliseconds patience) {
  QProcess second;
  // Its complaints belong in the test's output.
  second.setProcessChannelMode(QProcess::ForwardedChannels);
  QElapsedTimer clock;
  clock.start();
  second.start(QStringLiteral(RUVO_APP_PATH), arguments);
  // Spins this process's event loop, so that the running app answers the launch meanwhile.
  if (!second.waitForStarted() ||
      !QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; },
                       static_cast<int>(patience.count()))) {
    // Also reached when the program could not start; there is then no process to end.
    second.kill();
    second.waitForFinished();
    throw std::runtime_error("the second launch did not end");
  }
  // The exit code means nothing after a crash, hence the -1.
  return {second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1, clock.elapsed()};
}

std::map<QString, QDateTime> filesBelow(const QString& folder) {
  std::map<QString, QDateTime> files;
  // Folders themselves are not listed, so a new empty one goes unnoticed; a missing folder gives
  // an empty map.
  QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QFileInfo info(it.next());
    files[info.filePath()] = info.lastModified();
  }
  return files;
}

}  // namespace ruvo::test
