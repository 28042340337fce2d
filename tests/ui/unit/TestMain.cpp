#include <gtest/gtest.h>
#include <stdlib.h>

#include <QGuiApplication>
#include <QThreadPool>
#include <QtQml/QQmlExtensionPlugin>
#include <filesystem>

Q_IMPORT_QML_PLUGIN(Ruvo_AppPlugin)
Q_IMPORT_QML_PLUGIN(Ruvo_ConversationPlugin)
Q_IMPORT_QML_PLUGIN(Ruvo_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Ruvo_SelfTestPlugin)
Q_IMPORT_QML_PLUGIN(Ruvo_BackupPlugin)
Q_IMPORT_QML_PLUGIN(Ruvo_CommonPlugin)
Q_IMPORT_QML_PLUGIN(Ruvo_GroupsPlugin)

// View models run on the GUI thread of an offscreen application, as a test host with a runtime
// and data folder of its own, so nothing reaches the user's files or keyring.
int main(int argc, char** argv) {
  char runtime[] = "/tmp/ruvo-ui-tests.XXXXXX";
  if (::mkdtemp(runtime) == nullptr) return 1;
  ::setenv("XDG_RUNTIME_DIR", runtime, 1);
  ::setenv("XDG_DATA_HOME", (std::string(runtime) + "/data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (std::string(runtime) + "/config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (std::string(runtime) + "/cache").c_str(), 1);
  ::setenv("XCTestConfigurationFilePath", "ruvo-ui-tests", 1);
  // Also for the listing of the tests, which runs without the tests' environment.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int status = 0;
  {
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    status = RUN_ALL_TESTS();
    QThreadPool::globalInstance()->waitForDone();
  }
  std::error_code ignored;
  std::filesystem::remove_all(runtime, ignored);
  return status;
}
