// The GUI thread during an unlock: the app as `ruvo` makes it, started on a data folder whose
// key is behind PASSPHRASE; once the lock screen shows, the passphrase is typed and Return
// pressed, and a heartbeat on the GUI thread measures the longest gap until the chat list has
// drawn its first frame (key derivation and the store load must run elsewhere).
//
//   app_unlock_probe PASSPHRASE   (in the data folder and keyring the app uses, with a display)
#include <unistd.h>

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>
#include <cstdio>

#include "app/AppWindow.hpp"
#include "app/FirstDrawProbe.hpp"
#include "app/ShownItem.hpp"

Q_IMPORT_QML_PLUGIN(Ruvo_AppPlugin)
Q_IMPORT_QML_PLUGIN(Ruvo_ConversationPlugin)
Q_IMPORT_QML_PLUGIN(Ruvo_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Ruvo_SelfTestPlugin)
Q_IMPORT_QML_PLUGIN(Ruvo_BackupPlugin)
Q_IMPORT_QML_PLUGIN(Ruvo_CommonPlugin)
Q_IMPORT_QML_PLUGIN(Ruvo_GroupsPlugin)

int main(int argc, char** argv) {
  using namespace ruvo;
  if (argc != 2) {
    std::fputs("usage: app_unlock_probe PASSPHRASE\n", stderr);
    return 2;
  }
  const QString passphrase = QString::fromLocal8Bit(argv[1]);
  QGuiApplication app(argc, argv);
  AppWindow::describeApplication();
  AppWindow window(RuvoApp::Environment::system());
  if (!window.load()) return 1;
  QQuickWindow* main = window.window();
  FirstDrawProbe probe(std::chrono::milliseconds(5));
  probe.watch(main);
  probe.waitAfterDrawing(messengerRuns);
  QObject::connect(&probe, &FirstDrawProbe::drawn, [](const FirstDrawProbe::Figures& figures) {
    std::printf("unlock_drawn_ms=%.1f longest_gap_ms=%.1f heartbeat_ms=%.0f\n", figures.elapsedMs,
                figures.longestGapMs, figures.heartbeatMs);
    std::fflush(stdout);
    ::_exit(0);
  });

  // Waits for the lock screen's field, then types and submits from a clean measuring start.
  QTimer poll;
  int tries = 0;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QQuickItem* field = bench::shownItem(main, QStringLiteral("passphraseField"));
    if (!field || !main->isExposed()) {
      if (++tries > 600) {
        std::fputs("no lock screen within 30 s\n", stderr);
        QCoreApplication::exit(1);
      }
      return;
    }
    poll.stop();
    field->forceActiveFocus();
    for (const QChar character : passphrase) {
      QTest::sendKeyEvent(QTest::Click, main, Qt::Key_unknown, QString(character), Qt::NoModifier);
    }
    probe.restart();
    QTest::keyClick(main, Qt::Key_Return);
  });
  poll.start(50);
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, [] {
    std::fputs("the chat list did not draw within 120 s\n", stderr);
    QCoreApplication::exit(1);
  });
  limit.start(std::chrono::seconds(120));
  return QGuiApplication::exec();
}
