// Qt Quick Test over the app's QML modules. Each test file makes the screen it checks; the
// fixture gives them the app's context (router, lock over a memory keyring, virtual clock) and
// a messenger on the messenger's test rig.
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <QQmlEngine>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuickTest>
#include <memory>

#include "ui/quick/QuickFixture.hpp"

Q_IMPORT_QML_PLUGIN(Ruvo_AppPlugin)
Q_IMPORT_QML_PLUGIN(Ruvo_ConversationPlugin)
Q_IMPORT_QML_PLUGIN(Ruvo_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Ruvo_SelfTestPlugin)
Q_IMPORT_QML_PLUGIN(Ruvo_BackupPlugin)
Q_IMPORT_QML_PLUGIN(Ruvo_CommonPlugin)
Q_IMPORT_QML_PLUGIN(Ruvo_GroupsPlugin)

class Setup : public QObject {
  Q_OBJECT

 public slots:
  void applicationAvailable() {
    // Dates and times read the same on every machine.
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
    fixture_ = std::make_unique<ruvo::test::QuickFixture>();
  }
  void qmlEngineAvailable(QQmlEngine* engine) {
    engine->addImportPath(QStringLiteral("qrc:/"));
    fixture_->attach(*engine);
  }
  void cleanupTestCase() { fixture_.reset(); }

 private:
  std::unique_ptr<ruvo::test::QuickFixture> fixture_;
};

QUICK_TEST_MAIN_WITH_SETUP(ruvo_ui_quick_tests, Setup)

#include "QuickTestMain.moc"
