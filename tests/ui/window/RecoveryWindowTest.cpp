// The recovery screen as a user meets it: a damaged store file at launch, the details copied to
// the desktop's clipboard, and the backup copy shown in the file manager.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QStringList>
#include <QUrl>
#include <fstream>

#include "store/DataStore.hpp"
#include "ui/window/AppHarness.hpp"
#include "ui/window/DesktopSession.hpp"
#include "world/World.hpp"

namespace ruvo::test {
namespace {

// A file manager on the session bus that only notes what it was asked to show: none runs here.
class FileManagerStandIn : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  QStringList shown;

 public slots:
  void ShowItems(const QStringList& uris, const QString&) { shown += uris; }
};

TEST(RecoveryWindow, ADamagedStoreOffersItsDetailsAndTheBackupCopy) {
  RUVO_REQUIRE_WORLD();
  AppHarness app;
  app.writeSettings({{"hasChosenPrivacy", true}});
  app.start();
  app.waitForObject(QStringLiteral("contentView"));
  const std::filesystem::path store = app.app().app().startup().storeFolder();
  const std::filesystem::path backups = app.app().app().startup().backupsFolder();
  app.quit();

  std::ofstream(store / "shard-03.box", std::ios::binary | std::ios::trunc) << "damaged";
  // The store was last opened by an earlier version: this launch copies it before loading.
  app.writeSettings({{"hasChosenPrivacy", true}, {"databaseLastOpenedBy", "0.0.9 (1)"}});
  app.start();
  app.waitForObject(QStringLiteral("recoveryView"));
  EXPECT_EQ(app.text(QStringLiteral("recoveryTitle")),
            QStringLiteral("Ruvo couldn't open your messages"));
  EXPECT_EQ(app.find(QStringLiteral("startFreshButton")), nullptr);
  const QString details = app.text(QStringLiteral("recoveryDetails"));
  EXPECT_TRUE(details.startsWith(QStringLiteral(RUVO_VERSION))) << details.toStdString();
  app.shot(QStringLiteral("recovery"));

  app.click(QStringLiteral("copyDetailsButton"));
  EXPECT_EQ(DesktopSession::run(
                QStringLiteral("xclip"),
                {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")}),
            details);

  FileManagerStandIn fileManager;
  QDBusConnection bus = QDBusConnection::sessionBus();
  ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager,
                                 QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));
  app.click(QStringLiteral("showBackupButton"));
  app.waitUntil([&] { return !fileManager.shown.isEmpty(); }, "the file manager was not asked");
  const std::optional<std::filesystem::path> copy = DataStore::newestEntry(backups);
  ASSERT_TRUE(copy);
  EXPECT_EQ(fileManager.shown,
            QStringList{QUrl::fromLocalFile(QString::fromStdString(copy->string()))
                            .toString(QUrl::FullyEncoded)});
  EXPECT_TRUE(QString::fromStdString(copy->filename().string()).startsWith("Before "));
  bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
  bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
}

}  // namespace
}  // namespace ruvo::test

#include "RecoveryWindowTest.moc"
