#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QThreadPool>
#include <QtQml/QQmlExtensionPlugin>

#include "app/AppWindow.hpp"

Q_IMPORT_QML_PLUGIN(Ruvo_AppPlugin)
Q_IMPORT_QML_PLUGIN(Ruvo_ConversationPlugin)
Q_IMPORT_QML_PLUGIN(Ruvo_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Ruvo_SelfTestPlugin)
Q_IMPORT_QML_PLUGIN(Ruvo_BackupPlugin)
Q_IMPORT_QML_PLUGIN(Ruvo_CommonPlugin)
Q_IMPORT_QML_PLUGIN(Ruvo_GroupsPlugin)

// One real app per test, run as the app (not a test host) in the desktop session that
// run-window-test.sh gives this process.
int main(int argc, char** argv) {
  ::unsetenv("XCTestConfigurationFilePath");
  int status = 0;
  {
    QGuiApplication app(argc, argv);
    ruvo::AppWindow::describeApplication();
    ::testing::InitGoogleTest(&argc, argv);
    status = RUN_ALL_TESTS();
    QThreadPool::globalInstance()->waitForDone();
  }
  return status;
}
