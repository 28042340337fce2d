// The owner confirmation through the system's real authentication (PAM, under pam_wrapper with
// pam_matrix as the password database): with the app lock off, "Move to Backup…" asks for the
// account password; a wrong one is refused with a word on it, the right one confirms and the app
// is asked for the move-to-backup sheet; a policy that refuses everyone says so; a PAM stack that
// cannot ask shows why and confirms nothing.
//
// The service is the file the app's install rule installs, as installed, over common stacks the
// tests supply. pam_wrapper must be preloaded when the process starts, so each test
// runs itself again with it and its PAM stack; the nested run does the steps.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <map>
#include <set>

#include "app/RuvoApp.hpp"
#include "ui/common/Router.hpp"
#include "ui/window/AppHarness.hpp"
#include "world/World.hpp"

namespace ruvo::test {
namespace {

const char* const stackVariable = "RUVO_TEST_PAM_STACK";
const QString kOwnerSettingsWindow = QStringLiteral("settingsWindow");
const QString rightPassword = QStringLiteral("right password");
const QString matrixModule = QStringLiteral("/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so");
const QString refusedText =
    QStringLiteral("Your account password wasn't accepted. Check it and try again.");

bool writeFile(const QString& path, const QString& text) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) == text.toUtf8().size();
}

// Takes a folder and the common stacks by name; installs the app's PAM service into it as the
// install rule does (under it as DESTDIR) and writes it there as the service "ruvo", each of its
// includes replaced by the stack of that name (pam_wrapper's service folder does not resolve
// includes). Returns false on failure, also for an include the stacks lack.
bool installService(const QString& folder, const std::map<QString, QString>& stacks) {
  QProcess install;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("DESTDIR", folder + "/installed");
  install.setProcessEnvironment(environment);
  install.setProcessChannelMode(QProcess::ForwardedChannels);
  install.start(QStringLiteral(RUVO_CMAKE_COMMAND),
                {QStringLiteral("--install"), QStringLiteral(RUVO_BINARY_DIR),
                 QStringLiteral("--component"), QStringLiteral("pam")});
  if (!install.waitForFinished(60000) || install.exitCode() != 0) return false;
  QFile installed(folder + "/installed" + QStringLiteral(RUVO_PAM_DIR) + "/ruvo");
  if (!installed.open(QIODevice::ReadOnly)) return false;
  QString service;
  std::set<QString> included;
  for (const QString& line : QString::fromUtf8(installed.readAll()).split('\n')) {
    if (!line.startsWith(QStringLiteral("@include "))) {
      service += line + "\n";
      continue;
    }
    const QString name = line.mid(9).trimmed();
    const auto stack = stacks.find(name);
    if (stack == stacks.end()) return false;
    service += stack->second;
    included.insert(name);
  }
  // The stacks the service must take its checks from.
  if (included != std::set<QString>{"common-auth", "common-account"}) return false;
  return writeFile(folder + "/ruvo", service);
}

// Takes the stack's name ("matrix": asks for the password; "echo": asks a question the sheet
// cannot answer; "deny": the policy refuses everyone without asking); runs this test again under
// pam_wrapper with the app's installed service over that stack and returns its exit status.
int runUnderPamWrapper(const QString& stack) {
  QTemporaryDir services;
  const QString passdb = services.path() + "/passdb";
  if (!writeFile(passdb, "root:" + rightPassword + ":ruvo\n")) return -1;
  const QString matrix = matrixModule + " passdb=" + passdb;
  QString auth = "auth required " + matrix + "\n";
  if (stack == QLatin1String("echo")) auth = "auth required " + matrix + " echo\n";
  if (stack == QLatin1String("deny")) auth = QStringLiteral("auth requisite pam_deny.so\n");
  if (!installService(services.path(),
                      {{QStringLiteral("common-auth"), auth},
                       {QStringLiteral("common-account"), "account required " + matrix + "\n"}})) {
    ADD_FAILURE() << "the install rule did not install the PAM service over the common stacks";
    return -1;
  }

  QProcess nested;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("LD_PRELOAD", "libpam_wrapper.so");
  environment.insert("PAM_WRAPPER", "1");
  environment.insert("PAM_WRAPPER_SERVICE_DIR", services.path());
  environment.insert(stackVariable, stack);
  nested.setProcessEnvironment(environment);
  nested.setProcessChannelMode(QProcess::ForwardedChannels);
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  nested.start(QStringLiteral("/proc/self/exe"),
               {QStringLiteral("--gtest_filter=%1.%2").arg(info->test_suite_name(), info->name())});
  if (!nested.waitForFinished(300000)) return -1;
  return nested.exitStatus() == QProcess::NormalExit ? nested.exitCode() : -1;
}

// Takes the stack this test wants; in the outer run, runs the test again under pam_wrapper and
// returns true (the caller then ends); in the nested run returns false.
bool ranNested(const QString& stack) {
  if (!qEnvironmentVariableIsEmpty(stackVariable)) return false;
  EXPECT_EQ(runUnderPamWrapper(stack), 0) << "the run under pam_wrapper failed";
  return true;
}

// The app with the lock off and the settings on the backup tab, the confirmation for a move
// asked for; returns the spy on the router's requests for backup sheets.
std::unique_ptr<QSignalSpy> askToMove(AppHarness& app) {
  app.writeSettings({{"hasChosenPrivacy", true}});
  app.start();
  app.waitForObject(QStringLiteral("contentView"));
  Router& router = app.app().app().router();
  auto sheets = std::make_unique<QSignalSpy>(&router, &Router::backupSheetRequested);
  router.setSettingsTab(Router::SettingsTab::Backup);
  router.showSettings();
  app.click(QStringLiteral("moveToBackupButton"));
  app.waitForObject(QStringLiteral("confirmOwnerField"));
  EXPECT_EQ(app.text(QStringLiteral("confirmOwnerPrompt")),
            QStringLiteral("Confirm it's you with your account password."));
  auto* proceed = qobject_cast<QQuickItem*>(app.waitForObject("confirmOwnerContinue"));
  EXPECT_FALSE(proceed->isEnabled()) << "Continue without a password";
  // What the sheet covers is out of a screen reader's reach while it is open.
  QObject* cover = app.waitForObject(QStringLiteral("settingsSheetCover"));
  app.waitUntil([&] { return cover->property("covering").toBool(); }, "the settings covered");
  app.shotOf(kOwnerSettingsWindow, QStringLiteral("asked"));
  return sheets;
}

// Takes a password; types it in the sheet, presses Continue and waits for the system's answer.
void attempt(AppHarness& app, const QString& password) {
  app.type(QStringLiteral("confirmOwnerField"), password);
  app.click(QStringLiteral("confirmOwnerContinue"));
  app.waitUntil(
      [&] {
        auto* field = qobject_cast<QQuickItem*>(app.find(QStringLiteral("confirmOwnerField")));
        return !field || field->isEnabled();
      },
      "the system never answered", std::chrono::seconds(30));
}

TEST(OwnerConfirmationWindow, AWrongPasswordIsRefusedAndTheRightOneConfirms) {
  RUVO_REQUIRE_WORLD();
  if (ranNested(QStringLiteral("matrix"))) return;
  AppHarness app;
  const auto sheets = askToMove(app);

  attempt(app, QStringLiteral("wrong password"));
  app.waitForObject(QStringLiteral("confirmOwnerError"));
  EXPECT_EQ(app.text(QStringLiteral("confirmOwnerError")), refusedText) << "a refusal says so";
  EXPECT_TRUE(app.text(QStringLiteral("confirmOwnerField")).isEmpty());
  EXPECT_NE(app.find(QStringLiteral("confirmOwnerSheet")), nullptr) << "the sheet closed";
  EXPECT_EQ(sheets->count(), 0) << "a wrong password confirmed the owner";
  app.shotOf(kOwnerSettingsWindow, QStringLiteral("refused"));

  attempt(app, rightPassword);
  app.waitUntil([&] { return sheets->count() == 1; }, "the right password confirmed nothing");
  EXPECT_EQ(sheets->at(0).at(0).value<Router::BackupSheet>(), Router::BackupSheet::MoveToBackup);
  EXPECT_EQ(app.find(QStringLiteral("confirmOwnerField")), nullptr) << "the sheet stayed open";
  app.shotOf(kOwnerSettingsWindow, QStringLiteral("confirmed"));
}

// The distribution's policy may refuse every password for a service it does not know: that is
// a refusal the user is told of, not a prompt that seems to have been cancelled.
TEST(OwnerConfirmationWindow, APolicyThatRefusesEveryoneSaysSoAndConfirmsNothing) {
  RUVO_REQUIRE_WORLD();
  if (ranNested(QStringLiteral("deny"))) return;
  AppHarness app;
  const auto sheets = askToMove(app);

  attempt(app, rightPassword);
  app.waitForObject(QStringLiteral("confirmOwnerError"));
  EXPECT_EQ(app.text(QStringLiteral("confirmOwnerError")), refusedText);
  EXPECT_TRUE(app.text(QStringLiteral("confirmOwnerField")).isEmpty());
  EXPECT_NE(app.find(QStringLiteral("confirmOwnerSheet")), nullptr) << "the sheet closed";
  EXPECT_EQ(sheets->count(), 0) << "a refusing policy confirmed the owner";
  app.shotOf(kOwnerSettingsWindow, QStringLiteral("policy-refused"));
}

TEST(OwnerConfirmationWindow, AStackThatCannotAskSaysSoAndConfirmsNothing) {
  RUVO_REQUIRE_WORLD();
  if (ranNested(QStringLiteral("echo"))) return;
  AppHarness app;
  const auto sheets = askToMove(app);

  attempt(app, rightPassword);
  app.waitUntil(
      [&] {
        return app.find(QStringLiteral("confirmOwnerError")) &&
               app.text(QStringLiteral("confirmOwnerError")) ==
                   QStringLiteral(
                       "This computer can't confirm it's you. Turn on app lock in "
                       "Settings \u25B8 Security to confirm with your passphrase.");
      },
      "no word on why nothing was confirmed");
  EXPECT_NE(app.find(QStringLiteral("confirmOwnerSheet")), nullptr) << "the sheet closed";
  EXPECT_EQ(sheets->count(), 0) << "a stack that cannot ask confirmed the owner";
  app.shotOf(kOwnerSettingsWindow, QStringLiteral("cannot-confirm"));
}

}  // namespace
}  // namespace ruvo::test
