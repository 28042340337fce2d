// The screens' dialog service: requests go to the window's host by ticket and come back once;
// with no host every request is answered "nothing", later, never inside the call.
#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "relay/RelayTestSupport.hpp"
#include "ui/ScriptedDialogs.hpp"
#include "ui/common/DialogService.hpp"
#include "ui/unit/AppTestSupport.hpp"

namespace ruvo::test {
namespace {

TEST(DialogService, WithoutAHostEveryRequestIsAnsweredNothingLater) {
  DialogService service;
  int answers = 0;
  std::optional<int> button = 5;
  std::optional<QString> path = QStringLiteral("x");
  DialogService::Alert alert;
  alert.title = "Title";
  alert.buttons = {"OK"};
  service.alert(alert, [&](std::optional<int> chosen) {
    ++answers;
    button = chosen;
  });
  service.chooseFile({}, [&](std::optional<QString> chosen) {
    ++answers;
    path = chosen;
  });
  EXPECT_EQ(answers, 0) << "answered inside the call";
  pump();
  EXPECT_EQ(answers, 2);
  EXPECT_FALSE(button);
  EXPECT_FALSE(path);
}

TEST(DialogService, TheHostAnswersEachTicketOnce) {
  DialogService service;
  QObject host;
  service.attachHost(&host);
  QSignalSpy alerts(&service, &DialogService::alertRequested);
  QSignalSpy panels(&service, &DialogService::filePanelRequested);
  std::vector<std::optional<int>> buttons;
  std::vector<std::optional<QString>> paths;

  DialogService::Alert alert{"Delete?", "It goes.", {"Cancel", "Delete"}, 1, 0, 1};
  service.alert(alert, [&](std::optional<int> chosen) { buttons.push_back(chosen); });
  service.alert(alert, [&](std::optional<int> chosen) { buttons.push_back(chosen); });
  ASSERT_EQ(alerts.count(), 2);
  const int first = alerts.at(0).at(0).toInt();
  const int second = alerts.at(1).at(0).toInt();
  EXPECT_NE(first, second);
  EXPECT_EQ(alerts.at(0).at(3).toStringList(), alert.buttons);
  EXPECT_EQ(alerts.at(0).at(5).toInt(), 0) << "the cancel button";
  service.answerAlert(second, 1);
  service.answerAlert(second, 0);  // a ticket is answered once
  service.dismiss(first);
  EXPECT_EQ(buttons, (std::vector<std::optional<int>>{1, std::nullopt}));

  DialogService::FilePanel save{DialogService::FilePanel::Mode::save, "Save", {}, "a b.txt"};
  for (int i = 0; i < 2; ++i) {
    service.chooseFile(save, [&](std::optional<QString> chosen) { paths.push_back(chosen); });
  }
  ASSERT_EQ(panels.count(), 2);
  EXPECT_TRUE(panels.at(0).at(1).toBool());
  EXPECT_EQ(panels.at(0).at(4).toString(), "a b.txt");
  service.answerFilePanel(panels.at(0).at(0).toInt(), QUrl("file:///tmp/a%20b.txt"));
  service.answerFilePanel(panels.at(1).at(0).toInt(), QUrl("https://example.com/a.txt"));
  EXPECT_EQ(paths, (std::vector<std::optional<QString>>{QString("/tmp/a b.txt"), std::nullopt}));
}

// What a panel gives back, as the app takes it: file URLs, and the scheme-less text Qt's own
// panel makes of a typed name (a "#" or "?" in the name included); anything else is no file.
TEST(DialogService, APanelsAnswerBecomesALocalPathWhereItNamesOne) {
  struct Row {
    QUrl answer;
    std::optional<QString> path;
  };
  const std::vector<Row> rows = {
      {QUrl("file:///home/ana/a%20b.png"), QString("/home/ana/a b.png")},
      {QUrl::fromLocalFile("/home/ana/photo #1?.png"), QString("/home/ana/photo #1?.png")},
      {QUrl("/home/ana/harbour.png"), QString("/home/ana/harbour.png")},
      {QUrl("/home/ana/photo #1.png"), QString("/home/ana/photo #1.png")},
      {QUrl("/home/ana/what?.png"), QString("/home/ana/what?.png")},
      {QUrl("harbour.png"), std::nullopt},
      {QUrl("https://example.com/a.png"), std::nullopt},
      {QUrl(), std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(DialogService::localPathOf(row.answer), row.path)
        << row.answer.toString().toStdString();
  }
}

// A panel opens in the home folder, later in the folder of the last file chosen while it is
// there; a save panel offers its name in that folder and never an empty filter.
TEST(DialogService, APanelOpensWhereTheLastChoiceWasWithTheNameOffered) {
  QTemporaryDir home;
  const QByteArray oldHome = qgetenv("HOME");
  qputenv("HOME", home.path().toUtf8());
  DialogService service;
  QObject host;
  service.attachHost(&host);
  QSignalSpy panels(&service, &DialogService::filePanelRequested);
  auto ask = [&](const DialogService::FilePanel& panel) {
    service.chooseFile(panel, [](std::optional<QString>) {});
    return panels.takeLast();
  };
  const DialogService::FilePanel save{
      DialogService::FilePanel::Mode::save, "Save As…", {}, "photo #1?.png"};
  const DialogService::FilePanel pick{
      DialogService::FilePanel::Mode::open, "Choose", {"Backups (*.ruvobackup)"}, {}};

  QList<QVariant> shown = ask(save);
  EXPECT_EQ(shown.at(5).toUrl(), QUrl::fromLocalFile(home.path()));
  EXPECT_EQ(shown.at(6).toUrl().toLocalFile(), home.path() + "/photo #1?.png");
  EXPECT_EQ(shown.at(3).toStringList(), QStringList{"All files (*)"});
  EXPECT_EQ(ask(pick).at(3).toStringList(), QStringList{"Backups (*.ruvobackup)"});
  EXPECT_TRUE(ask(pick).at(6).toUrl().isEmpty());

  ASSERT_TRUE(QDir(home.path()).mkpath("Pictures"));
  shown = ask(save);
  service.answerFilePanel(shown.at(0).toInt(), QUrl(home.path() + "/Pictures/typed.png"));
  shown = ask(save);
  EXPECT_EQ(shown.at(5).toUrl(), QUrl::fromLocalFile(home.path() + "/Pictures"));
  EXPECT_EQ(shown.at(6).toUrl().toLocalFile(), home.path() + "/Pictures/photo #1?.png");
  service.dismiss(shown.at(0).toInt());
  EXPECT_EQ(ask(pick).at(5).toUrl(), QUrl::fromLocalFile(home.path() + "/Pictures"))
      << "a cancelled panel keeps the folder";

  ASSERT_TRUE(QDir(home.path() + "/Pictures").removeRecursively());
  EXPECT_EQ(ask(pick).at(5).toUrl(), QUrl::fromLocalFile(home.path()));
  qputenv("HOME", oldHome);
}

// Screens ask the context for their dialogs: a test puts its script there and the screen's
// questions are answered from it, in order, and recorded.
TEST(DialogService, ATestsScriptStandsInForTheWindowsHost) {
  AppWorld world;
  ScreenContext screens(world);
  ScriptedDialogs script;
  script.alertAnswers = {1, std::nullopt};
  script.fileAnswers = {QString("/tmp/a.png")};
  screens.context.setDialogs(script);

  std::vector<std::optional<int>> buttons;
  std::optional<QString> path;
  DialogService& dialogs = *AppContext::current()->dialogs();
  DialogService::Alert alert;
  alert.title = "Remove?";
  for (int i = 0; i < 3; ++i) {
    dialogs.alert(alert, [&](std::optional<int> chosen) { buttons.push_back(chosen); });
  }
  dialogs.chooseFile({}, [&](std::optional<QString> chosen) { path = chosen; });
  EXPECT_TRUE(buttons.empty()) << "answered inside the call";
  pump();
  EXPECT_EQ(buttons, (std::vector<std::optional<int>>{1, std::nullopt, std::nullopt}));
  EXPECT_EQ(path, QString("/tmp/a.png"));
  ASSERT_EQ(script.alerts.size(), 3u);
  EXPECT_EQ(script.alerts.front().title, "Remove?");
}

}  // namespace
}  // namespace ruvo::test
