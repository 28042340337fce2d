// ruvo-selftest-host: the app started as a test host, with unit suites running inside it. The
// window is the app's own (its root view shows the test-host window, no messenger is made), the
// tests run on its main thread and fill the test progress as they go, and the relay pools, the
// messenger and Tor of the tests feed the activity log.
//
// Usage: ruvo-selftest-host [GoogleTest flags] [--shots DIR] [--keep-open]
//   --shots DIR   save the window as DIR/NN-<step>.png at the start, after each failed test and
//                 at the end
//   --keep-open   stay open after the run until the window is closed
// After every change of the progress it prints the summary as the window shows it:
//   progress: <done> | <failed> | <running> | <tor>
// and it exits with GoogleTest's result.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>
#include <cstdio>
#include <cstring>

#include "app/AppWindow.hpp"
#include "selftest/ProgressListener.hpp"

Q_IMPORT_QML_PLUGIN(Ruvo_AppPlugin)
Q_IMPORT_QML_PLUGIN(Ruvo_ConversationPlugin)
Q_IMPORT_QML_PLUGIN(Ruvo_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Ruvo_SelfTestPlugin)
Q_IMPORT_QML_PLUGIN(Ruvo_CommonPlugin)

namespace {

struct Options {
  QString shots;
  bool keepOpen = false;
};

// Takes the arguments GoogleTest left; takes out the host's own.
Options hostOptions(int& argc, char** argv) {
  Options options;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--shots") == 0 && i + 1 < argc) {
      options.shots = QString::fromLocal8Bit(argv[++i]);
    } else if (std::strcmp(argv[i], "--keep-open") == 0) {
      options.keepOpen = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  return options;
}

class Host {
 public:
  Host(ruvo::AppWindow& window, Options options) : window_(window), options_(std::move(options)) {
    if (!options_.shots.isEmpty()) QDir().mkpath(options_.shots);
  }

  // The progress changed: let the window redraw and say what it shows.
  void changed() {
    QCoreApplication::processEvents();
    QObject* view = window_.window()->findChild<QObject*>(QStringLiteral("testRunView"));
    if (!view) return;
    QObject* model = view->property("model").value<QObject*>();
    // The window refreshes on its own schedule; the printed line is taken at this moment.
    QMetaObject::invokeMethod(model, "refreshNow");
    const QString line =
        QStringLiteral("progress: %1 | %2 | %3 | %4")
            .arg(model->property("doneText").toString(), model->property("failedText").toString(),
                 model->property("runningText").toString(), model->property("torText").toString());
    if (line != last_) {
      std::printf("%s\n", line.toUtf8().constData());
      std::fflush(stdout);
      last_ = line;
    }
  }

  void shot(const QString& step) {
    if (options_.shots.isEmpty()) return;
    QCoreApplication::processEvents();
    window_.window()->grabWindow().save(QStringLiteral("%1/%2-%3.png")
                                            .arg(options_.shots)
                                            .arg(++shots_, 2, 10, QChar('0'))
                                            .arg(step));
  }

 private:
  ruvo::AppWindow& window_;
  Options options_;
  QString last_;
  int shots_ = 0;
};

// Saves a screenshot after every failed test.
class FailureShots : public ::testing::EmptyTestEventListener {
 public:
  explicit FailureShots(Host& host) : host_(host) {}
  void OnTestEnd(const ::testing::TestInfo& info) override {
    if (info.result()->Failed()) {
      host_.shot(QString::fromUtf8(info.test_suite_name()) + QLatin1Char('.') +
                 QString::fromUtf8(info.name()));
    }
  }

 private:
  Host& host_;
};

}  // namespace

int main(int argc, char** argv) {
  // The app, the activity log and the vault know a test host by this variable; it must be set
  // before any of them is made.
  qputenv("XCTestConfigurationFilePath", "ruvo-selftest-host");
  QGuiApplication app(argc, argv);
  ruvo::AppWindow::describeApplication();
  ::testing::InitGoogleTest(&argc, argv);
  const Options options = hostOptions(argc, argv);

  ruvo::AppWindow window(ruvo::RuvoApp::Environment::system(), nullptr);
  if (!window.load()) return 1;
  Host host(window, options);

  ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
  // GoogleTest tells of a test's end in the reverse order of the listeners: the shot comes once
  // the progress has the test's outcome.
  listeners.Append(new FailureShots(host));
  listeners.Append(
      new ruvo::test::ProgressListener(ruvo::TestProgress::shared(), [&host] { host.changed(); }));

  int result = 0;
  QTimer::singleShot(0, &app, [&] {
    host.shot(QStringLiteral("start"));
    result = RUN_ALL_TESTS();
    host.changed();
    host.shot(QStringLiteral("end"));
    if (!options.keepOpen) QCoreApplication::exit(result);
  });
  QGuiApplication::exec();
  return result;
}
