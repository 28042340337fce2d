// The screens' dialog service: requests go to the window's host by ticket and come back once;
// with no host every request is answered "nothing", later, never inside the call.
#include <gtest/gtest.h>

#include <QSignalSpy>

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
