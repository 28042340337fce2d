// Moving the app to a backup and back, as a user does it in the window: the move sheet writes and
// checks the archive, "Erase and Quit" ends the app with its folders empty, a fresh app restores
// from the first-run screen and quits, and the next start picks up the chat with a ruvo-headless
// peer where it was. A lock while the archive is written brings the sheet back after unlock with
// the messenger still stopped, and quitting at "ready" leaves no archive.
//
// The app ends its own process after erasing and after restoring, so each of those runs is a
// process of its own: this test program again, told its part by the environment, on the same
// desktop session and home. (The sheets are asked for through the router, as the settings'
// backup tab does once the owner is confirmed.)
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUuid>

#include "backup/BackupProgress.hpp"
#include "backup/Erase.hpp"
#include "backup/ui/BackupSession.hpp"
#include "backup/ui/MoveToBackupModel.hpp"
#include "e2e/HeadlessProcess.hpp"
#include "files/FileTransfer.hpp"
#include "messenger/Messenger.hpp"
#include "messenger/UserDefaults.hpp"
#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"
#include "model/StorageKey.hpp"
#include "store/AppLock.hpp"
#include "store/VaultCore.hpp"
#include "ui/window/AppHarness.hpp"
#include "ui/window/FilePanelDriver.hpp"
#include "world/World.hpp"

namespace ruvo::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// The part a run of this program plays, and the folder the parts share.
constexpr const char* partVariable = "RUVO_BACKUP_WINDOW_PART";
constexpr const char* sharedVariable = "RUVO_BACKUP_WINDOW_SHARED";
constexpr auto kBackupStep = 90s;
const QString kPassphrase = QStringLiteral("correct horse battery");

QString part() { return qEnvironmentVariable(partVariable); }
QString shared(const QString& name) { return qEnvironmentVariable(sharedVariable) + "/" + name; }

void writeText(const QString& path, const QString& text) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0) {
    throw std::runtime_error("cannot write " + path.toStdString());
  }
}
QString readText(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw std::runtime_error("cannot read " + path.toStdString());
  return QString::fromUtf8(file.readAll());
}

std::vector<std::string> worldRelays() {
  const World& world = World::instance();
  return {world.relay("relay1").url.toStdString(), world.relay("relay2").url.toStdString()};
}

Messenger* messengerOf(AppHarness& app) { return app.app().app().startup().messenger(); }

// Takes the app; clicks the button that ends the process, and fails when it does not end.
[[noreturn]] void clickToQuit(AppHarness& app, const QString& button) {
  app.click(button);
  app.waitUntil([] { return false; }, "the app to end its process", 60s);
  throw std::runtime_error("unreachable");
}

// The part of the first run: a chat with the peer, then the whole app moved to a backup in the
// shared folder, its code written down there, and "Erase and Quit".
void moveToBackup() {
  AppHarness app(QStringLiteral("1-move"));
  app.writeSettings({{"hasChosenPrivacy", true}, {"relays", worldRelays()}});
  app.start();
  app.waitForObject(QStringLiteral("contentView"));
  Messenger* messenger = messengerOf(app);
  app.waitUntil([&] { return messenger && messenger->isRunning(); }, "the messenger runs");
  const auto bo = messenger->acceptInvitation(readText(shared("link")).toStdString(), "");
  app.waitUntil([&] { return bo->state() == ContactState::connected; }, "connected", kBackupStep);
  app.click("chatRow-" + idText(bo->id()));
  app.shot(QStringLiteral("chat"));

  // The app is locked with a passphrase, so the move asks for it: a wrong one is refused, the
  // right one opens the sheet.
  Router& router = app.app().app().router();
  router.setSettingsTab(Router::SettingsTab::Security);
  router.showSettings();
  auto* settings = qobject_cast<QQuickWindow*>(app.waitForObject(QStringLiteral("settingsWindow")));
  if (!settings) throw std::runtime_error("no settings window");
  // Keys typed before the window is shown and active would go nowhere.
  app.waitUntil([&] { return settings->isExposed() && settings->isActive(); },
                "the settings window in front");
  app.waitForObject(QStringLiteral("newPassphraseField"));
  app.type(QStringLiteral("newPassphraseField"), kPassphrase);
  app.type(QStringLiteral("confirmPassphraseField"), kPassphrase);
  app.shotOf(QStringLiteral("settingsWindow"), QStringLiteral("passphrase-typed-twice"));
  app.click(QStringLiteral("savePassphraseButton"));
  app.waitUntil(
      [&] {
        return app.find(QStringLiteral("securityMessage")) &&
               app.text(QStringLiteral("securityMessage")) == "Passphrase saved.";
      },
                "the passphrase saved", 30s);
  app.click(QStringLiteral("backupTabButton"));
  app.click(QStringLiteral("moveToBackupButton"));
  app.type(QStringLiteral("confirmOwnerField"), QStringLiteral("not the passphrase"));
  app.click(QStringLiteral("confirmOwnerContinue"));
  app.waitUntil([&] { return app.find(QStringLiteral("confirmOwnerError")) != nullptr; },
                "the wrong passphrase refused", 30s);
  EXPECT_TRUE(app.text(QStringLiteral("confirmOwnerField")).isEmpty());
  app.shotOf(QStringLiteral("settingsWindow"), QStringLiteral("wrong-passphrase"));
  app.type(QStringLiteral("confirmOwnerField"), kPassphrase);
  app.click(QStringLiteral("confirmOwnerContinue"));
  app.waitForObject(QStringLiteral("explainStep"), 30s);
  app.shot(QStringLiteral("explain"));
  app.click(QStringLiteral("continueButton"));
  app.waitForObject(QStringLiteral("showCodeStep"));
  const QString code = app.text(QStringLiteral("recoveryCode"));
  app.shot(QStringLiteral("code"));
  app.click(QStringLiteral("writtenDownButton"));
  app.waitForObject(QStringLiteral("confirmCodeStep"));
  // Typed back as people do: lower case, without the dashes.
  app.type(QStringLiteral("typedCode"), code.toLower().remove(QLatin1Char('-')));
  app.shot(QStringLiteral("code-typed"));

  // The panel over the sheet takes the mouse: Cancel leaves the sheet where it was, and Save
  // keeps the offered name in the home folder the panel opens in.
  FilePanelDriver panel(app, app.window().findChild<QObject*>(QStringLiteral("filePanel")));
  app.click(QStringLiteral("chooseWhereToSaveButton"));
  panel.waitOpen();
  app.shot(QStringLiteral("save-panel"));
  panel.click(panel.button(QStringLiteral("Cancel")));
  panel.waitClosed();
  app.waitForObject(QStringLiteral("confirmCodeStep"));
  app.click(QStringLiteral("chooseWhereToSaveButton"));
  panel.waitOpen();
  EXPECT_EQ(panel.folder(), QDir::homePath());
  EXPECT_TRUE(panel.nameField()->property("text").toString().endsWith(".ruvobackup"));
  panel.click(panel.button(QStringLiteral("Save")));
  app.waitForObject(QStringLiteral("readyStep"), kBackupStep);
  EXPECT_EQ(app.text(QStringLiteral("sheetHeading")), QStringLiteral("Backup saved and checked"));
  const QString archive = app.text(QStringLiteral("destinationPath"));
  EXPECT_TRUE(archive.endsWith(QStringLiteral(".ruvobackup")));
  EXPECT_FALSE(messenger->isRunning());
  app.shot(QStringLiteral("ready"));
  writeText(shared("code"), code);
  writeText(shared("archive"), archive);
  if (::testing::Test::HasFailure()) return;
  clickToQuit(app, QStringLiteral("eraseAndQuitButton"));
}

// The part of the second run: a fresh app restores the archive from its first-run screen.
void restoreFromFirstRun() {
  AppHarness app(QStringLiteral("2-restore"));
  app.start();
  QObject* welcome = app.waitForObject(QStringLiteral("welcomeSheet"));
  app.waitUntil([&] { return welcome->property("opened").toBool(); }, "the first-run sheet");
  app.shot(QStringLiteral("first-run"));
  app.click(QStringLiteral("restoreButton"));
  app.waitForObject(QStringLiteral("restoreSheet"));
  app.shot(QStringLiteral("choose"));

  // The user finds the archive in the home folder the panel opens in and double-clicks it.
  FilePanelDriver panel(app, app.window().findChild<QObject*>(QStringLiteral("filePanel")));
  const QFileInfo archive(readText(shared("archive")));
  EXPECT_EQ(archive.absolutePath(), QDir::homePath());
  app.click(QStringLiteral("chooseBackupButton"));
  panel.waitOpen();
  app.shot(QStringLiteral("open-panel"));
  panel.open(archive.fileName());
  app.waitForObject(QStringLiteral("enterCodeStep"));
  app.type(QStringLiteral("restoreCode"), readText(shared("code")).toLower());
  app.shot(QStringLiteral("code-typed"));
  app.click(QStringLiteral("startRestoreButton"));
  app.waitForObject(QStringLiteral("doneStep"), kBackupStep);
  EXPECT_EQ(app.text(QStringLiteral("sheetHeading")), QStringLiteral("Restored"));
  app.shot(QStringLiteral("restored"));
  if (::testing::Test::HasFailure()) return;
  clickToQuit(app, QStringLiteral("deleteAndQuitButton"));
}

// The part of the third run: the chats are back and a text goes each way.
void chatAgain() {
  AppHarness app(QStringLiteral("3-chat"));
  app.start();
  app.waitForObject(QStringLiteral("contentView"));
  Messenger* messenger = messengerOf(app);
  app.waitUntil([&] { return messenger && messenger->isRunning(); }, "the messenger runs");
  const auto contacts = messenger->context.fetch<Contact>();
  ASSERT_EQ(contacts.size(), 1U);
  const std::shared_ptr<Contact> bo = contacts.front();
  // The passphrase stays behind with the old computer's keyring: the restored app asks for a
  // new one once.
  app.waitForObject(QStringLiteral("restoredLockReminder"));
  app.shot(QStringLiteral("lock-reminder"));
  app.click(QStringLiteral("reminderNotNow"));
  app.click("chatRow-" + idText(bo->id()));
  app.shot(QStringLiteral("chats-back"));
  messenger->sendText("Moved and back", bo);
  const auto received = [&] {
    for (const auto& message : messenger->context.fetch<ChatMessage>()) {
      if (!message->outgoing() && message->body() == "Welcome back") return true;
    }
    return false;
  };
  app.waitUntil(received, "the peer's text", kBackupStep);
  // The row shows the newest text once the list has caught up.
  app.waitUntil([&] { return app.text(QStringLiteral("chatRowStatus")) == "Welcome back"; },
                "the peer's text in the chat list");
  app.shot(QStringLiteral("texts-both-ways"));
}

// Takes a part; runs this test again in a process of its own playing that part, while `during`
// runs between turns of this process's event loop until it returns true (or at once: null).
// Returns the process's exit status (-1 when it crashed or did not end).
int runPart(const QString& name, const std::function<bool()>& during = {}) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  QProcess run;
  run.setProcessChannelMode(QProcess::ForwardedChannels);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QString::fromLatin1(partVariable), name);
  run.setProcessEnvironment(environment);
  run.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--gtest_filter=%1.%2").arg(info->test_suite_name(), info->name())});
  bool done = !during;
  const bool ended = QTest::qWaitFor(
      [&] {
        if (!done) done = during();
        return run.state() == QProcess::NotRunning;
      },
      400000);
  if (!ended) {
    run.kill();
    run.waitForFinished();
    return -1;
  }
  if (!done) ADD_FAILURE() << "the part " << name.toStdString() << " ended before its peer's turn";
  return run.exitStatus() == QProcess::NormalExit ? run.exitCode() : -1;
}

// Takes a folder; returns what is in it (nothing when it does not exist).
QStringList entriesOf(const std::filesystem::path& folder) {
  return QDir(QString::fromStdString(folder.string()))
      .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

int peerMessages(const Json& state, const std::string& direction, const std::string& text) {
  int count = 0;
  for (const Json& message : state.at("messages")) {
    if (message.at("direction") == direction && message.at("text") == text) ++count;
  }
  return count;
}

TEST(BackupWindow, MovedToABackupAndRestoredTheChatGoesOn) {
  RUVO_REQUIRE_WORLD();
  if (part() == QLatin1String("move")) return moveToBackup();
  if (part() == QLatin1String("restore")) return restoreFromFirstRun();
  if (part() == QLatin1String("chat")) return chatAgain();

  QTemporaryDir folder;
  ::setenv(sharedVariable, folder.path().toLocal8Bit().constData(), 1);
  const World& world = World::instance();
  HeadlessProcess peer("Bo", folder.path() + "/bo");
  peer.begin("Bo", {{"relays", worldRelays()},
                    {"fileServers",
                     {world.fileServer("files1").url.toStdString(),
                      world.fileServer("files2").url.toStdString()}}});
  const Json invitation = peer.ok({{"cmd", "invite"}, {"name", ""}});
  const std::string atBo = invitation.at("contact").get<std::string>();
  writeText(shared("link"), QString::fromStdString(invitation.at("link").get<std::string>()));

  ASSERT_EQ(runPart(QStringLiteral("move")), 0);
  const QString archive = readText(shared("archive"));
  EXPECT_TRUE(QFile::exists(archive));
  for (const auto& appFolder : Erase::appDataFolders()) {
    EXPECT_EQ(entriesOf(appFolder), QStringList()) << appFolder << " was not emptied";
  }

  ASSERT_EQ(runPart(QStringLiteral("restore")), 0);
  EXPECT_FALSE(QFile::exists(archive)) << "\"Delete Backup and Quit\" left the archive";

  bool answered = false;
  EXPECT_EQ(runPart(QStringLiteral("chat"),
                    [&] {
                      if (peerMessages(peer.state(), "in", "Moved and back") == 0) return false;
                      if (!answered) {
                        peer.ok({{"cmd", "send"}, {"contact", atBo}, {"text", "Welcome back"}});
                        answered = true;
                      }
                      return true;
                    }),
            0);
  peer.quit();
}

TEST(BackupWindow, ALockWhileSavingBringsTheSheetBackAndQuittingAtReadyLeavesNoArchive) {
  RUVO_REQUIRE_WORLD();
  const QString passphrase = QStringLiteral("correct horse battery");
  AppHarness app;
  app.writeSettings({{"hasChosenPrivacy", true}});
  app.start();
  app.waitForObject(QStringLiteral("contentView"));
  Messenger* messenger = messengerOf(app);
  app.waitUntil([&] { return messenger && messenger->isRunning(); }, "the messenger runs");
  AppLock& lock = app.app().app().appLock();
  VaultCore::shared().setPassphrase(passphrase.toStdString());
  lock.refresh();
  // Files to write: the archive takes a moment, long enough to lock in (or right after).
  const std::filesystem::path files = FileTransfer::makeFilesDirectory();
  for (int i = 0; i < 4; ++i) {
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces) + ".blob";
    QFile file(QString::fromStdString((files / name.toStdString()).string()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(16 << 20, 'x'));
  }

  QTemporaryDir folder;
  BackupSession& session = app.app().app().backupSession();
  app.app().app().router().showBackupSheet(Router::BackupSheet::MoveToBackup);
  app.click(QStringLiteral("continueButton"));
  const QString code = app.text(QStringLiteral("recoveryCode"));
  app.click(QStringLiteral("writtenDownButton"));
  app.type(QStringLiteral("typedCode"), code);
  // A whole path typed into the name field saves there.
  FilePanelDriver panel(app, app.window().findChild<QObject*>(QStringLiteral("filePanel")));
  app.click(QStringLiteral("chooseWhereToSaveButton"));
  panel.waitOpen();
  panel.typeName(folder.path() + "/" + panel.nameField()->property("text").toString());
  app.shot(QStringLiteral("save-panel"));
  panel.click(panel.button(QStringLiteral("Save")));
  // Past handing over the data: working, or on a quick machine already checked.
  const auto step = [&] { return session.moveToBackup()->step(); };
  app.waitUntil([&] { return step() >= MoveToBackupModel::Step::Working; }, "the save begins");
  app.shot(QStringLiteral("saving"));
  // The idle limit's lock, as the idle check takes it.
  lock.lock();
  app.waitForObject(QStringLiteral("lockView"));
  EXPECT_FALSE(session.shown());
  app.shot(QStringLiteral("locked-while-saving"));
  app.waitUntil([&] { return step() == MoveToBackupModel::Step::Ready; },
                "the archive written and checked while locked", kBackupStep);

  app.type(QStringLiteral("passphraseField"), passphrase);
  app.key(Qt::Key_Return);
  app.waitForObject(QStringLiteral("readyStep"));
  EXPECT_FALSE(messenger->isRunning()) << "unlocking started the messenger beside the archive";
  const QString archive = app.text(QStringLiteral("destinationPath"));
  EXPECT_TRUE(QFile::exists(archive));
  app.shot(QStringLiteral("back-after-unlock"));

  app.quit();
  EXPECT_FALSE(QFile::exists(archive)) << "quitting at ready left the archive";
}

// A logout asks the app to save its data and may then be called off. The archive goes at once,
// while it is being checked; the app that stays shows why on the sheet, which can be closed, and
// its messenger runs again.
TEST(BackupWindow, ALogoutCalledOffWhileCheckingFailsTheSheetAndTheAppGoesOn) {
  RUVO_REQUIRE_WORLD();
  AppHarness app;
  app.writeSettings({{"hasChosenPrivacy", true}});
  app.start();
  app.waitForObject(QStringLiteral("contentView"));
  Messenger* messenger = messengerOf(app);
  app.waitUntil([&] { return messenger && messenger->isRunning(); }, "the messenger runs");
  // Files to check: reading the archive back takes a moment.
  const std::filesystem::path files = FileTransfer::makeFilesDirectory();
  for (int i = 0; i < 4; ++i) {
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces) + ".blob";
    QFile file(QString::fromStdString((files / name.toStdString()).string()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(16 << 20, 'x'));
  }

  QTemporaryDir folder;
  BackupSession& session = app.app().app().backupSession();
  app.app().app().router().showBackupSheet(Router::BackupSheet::MoveToBackup);
  app.click(QStringLiteral("continueButton"));
  const QString code = app.text(QStringLiteral("recoveryCode"));
  app.click(QStringLiteral("writtenDownButton"));
  app.type(QStringLiteral("typedCode"), code);
  MoveToBackupModel* model = session.moveToBackup();
  ASSERT_NE(model, nullptr);
  // The session manager's request, as the app receives it, once the check has begun.
  bool asked = false;
  QObject::connect(model->progress(), &BackupProgress::statusChanged, model, [&] {
    if (model->progress()->status() != QStringLiteral("Checking the backup\u2026")) return;
    asked = true;
    QMetaObject::invokeMethod(&session, &BackupSession::sessionEnding, Qt::QueuedConnection);
  });
  FilePanelDriver panel(app, app.window().findChild<QObject*>(QStringLiteral("filePanel")));
  app.click(QStringLiteral("chooseWhereToSaveButton"));
  panel.waitOpen();
  panel.typeName(folder.path() + "/" + panel.nameField()->property("text").toString());
  app.shot(QStringLiteral("save-panel"));
  panel.click(panel.button(QStringLiteral("Save")));
  app.waitUntil([&] { return asked; }, "the check begins", kBackupStep);
  app.waitForObject(QStringLiteral("failedStep"), kBackupStep);
  EXPECT_EQ(app.text(QStringLiteral("sheetHeading")), QStringLiteral("The backup didn't work"));
  EXPECT_EQ(app.text(QStringLiteral("failureText")),
            QString::fromUtf8(MoveToBackupModel::sessionEndingText));
  app.waitUntil([&] { return messenger->isRunning(); }, "the messenger runs again");
  EXPECT_TRUE(QDir(folder.path()).isEmpty()) << "the archive outlived the logout";
  app.shot(QStringLiteral("failed"));

  app.click(QStringLiteral("closeButton"));
  app.waitUntil([&] { return !session.shown(); }, "the sheet closes");
  app.shot(QStringLiteral("closed"));
}

}  // namespace
}  // namespace ruvo::test
