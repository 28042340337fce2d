// The Ruvo app. `ruvo [LINK]`: a `ruvo:` link given by the desktop (or typed) is handed to the
// running app when there is one; otherwise this process becomes the app and opens it.
#include <unistd.h>

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QStandardPaths>
#include <QtQml/QQmlExtensionPlugin>
#include <cstdio>
#include <cstring>

#include "app/AppWindow.hpp"
#include "app/FirstDrawProbe.hpp"
#include "platform/system/DesktopFileChooser.hpp"
#include "platform/system/SingleInstance.hpp"

Q_IMPORT_QML_PLUGIN(Ruvo_AppPlugin)
Q_IMPORT_QML_PLUGIN(Ruvo_ConversationPlugin)
Q_IMPORT_QML_PLUGIN(Ruvo_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Ruvo_SelfTestPlugin)
Q_IMPORT_QML_PLUGIN(Ruvo_BackupPlugin)
Q_IMPORT_QML_PLUGIN(Ruvo_CommonPlugin)
Q_IMPORT_QML_PLUGIN(Ruvo_GroupsPlugin)

int main(int argc, char* argv[]) {
  QString link;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("Ruvo %s\n", RUVO_VERSION);
      return 0;
    }
    if (!link.isEmpty()) {
      std::fputs("usage: ruvo [LINK]\n", stderr);
      return 2;
    }
    // The link as the desktop gave it: never parsed as a URL, which would re-encode it.
    link = QString::fromLocal8Bit(argv[i]);
  }

  // File panels from the desktop's own chooser where there is one: read when the app is made.
  ruvo::platform::DesktopFileChooser::prefer();
  QGuiApplication app(argc, argv);
  ruvo::AppWindow::describeApplication();
  // Start-up benchmarks only: report when the chat list has drawn, then end at once.
  ruvo::FirstDrawProbe* probe = nullptr;
  if (qEnvironmentVariableIsSet("RUVO_BENCH_EXIT_WHEN_DRAWN")) {
    probe = new ruvo::FirstDrawProbe(std::chrono::milliseconds(5), &app);
    QObject::connect(
        probe, &ruvo::FirstDrawProbe::drawn, [](const ruvo::FirstDrawProbe::Figures& figures) {
          std::printf("drawn_ms=%.1f first_beat_ms=%.1f longest_gap_ms=%.1f heartbeat_ms=%.0f\n",
                      figures.elapsedMs, figures.firstBeatMs, figures.longestGapMs,
                      figures.heartbeatMs);
          std::fflush(stdout);
          ::_exit(0);
        });
  }

  // Before the vault or the store is touched: one app per data folder.
  const std::filesystem::path dataFolder =
      QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString();
  auto claim = ruvo::platform::SingleInstance::claim(dataFolder, link);
  using Outcome = ruvo::platform::SingleInstance::Outcome;
  if (claim.outcome == Outcome::forwarded) return 0;
  if (claim.outcome == Outcome::refused) {
    std::fputs("Ruvo is already running.\n", stderr);
    return 1;
  }

  ruvo::AppWindow window(ruvo::RuvoApp::Environment::system(), std::move(claim.instance));
  if (!window.load()) return 1;
  if (probe) {
    probe->watch(window.window());
    probe->waitAfterDrawing(ruvo::messengerRuns);
  }
  if (!link.isEmpty()) window.app().handleOpenURL(link);
  return QGuiApplication::exec();
}
