#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QUrl>
#include <cstdio>
#include <cstring>

int main(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("Ruvo %s\n", RUVO_VERSION);
      return 0;
    }
  }
  QGuiApplication app(argc, argv);
  QGuiApplication::setApplicationName(QStringLiteral("Ruvo"));
  QGuiApplication::setOrganizationName(QStringLiteral("Ruvo"));
  QGuiApplication::setApplicationVersion(QStringLiteral(RUVO_VERSION));

  QQmlApplicationEngine engine;
  QObject::connect(
      &engine, &QQmlApplicationEngine::objectCreationFailed, &app,
      [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
  // Qt 6.4 places a module's files under qrc:/<URI as a path>/.
  engine.load(QUrl(QStringLiteral("qrc:/Ruvo/App/Main.qml")));
  return QGuiApplication::exec();
}
