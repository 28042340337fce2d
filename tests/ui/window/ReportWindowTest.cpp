// The abuse report as a user files it, about the peer "Bo" who sent a message: "Report…" opens a
// draft in the desktop's mail app (a stub handler of the test's own, found by GIO as the default
// for mailto: links) with the message ticked and the note typed; without any mail app the alert
// gives the address. Bo is blocked in both cases, as "Also block" is on.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUrlQuery>

#include "ui/conversation/ReportModel.hpp"
#include "ui/window/ChatWithPeer.hpp"

namespace ruvo::test {
namespace {

void write(const QString& path, const QByteArray& bytes, QFile::Permissions permissions = {}) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    throw std::runtime_error("cannot write " + path.toStdString());
  }
  file.write(bytes);
  file.close();
  if (permissions) file.setPermissions(permissions);
}

class ReportWindow : public ChatWithPeer {
 protected:
  // Takes nothing; the peer sends a text and the window shows it.
  void receive(const QString& text) {
    peer->ok({{"cmd", "send"}, {"contact", peerContact}, {"text", text.toStdString()}});
    app.waitUntil([&] { return shownTexts(QStringLiteral("chatMessage")).contains(text); },
                  "the peer's text shown", kStep);
  }
  void openReport() {
    app.click(QStringLiteral("contactMenuButton"));
    app.click(QStringLiteral("reportItem"));
    sheet = app.waitForObject(QStringLiteral("reportSheet"));
    app.waitUntil([&] { return sheet->property("opened").toBool(); }, "the report sheet opens");
  }

  QPointer<QObject> sheet;
};

// A mail app of the test's own, in the test's data folder, made the default for mailto: before
// the app starts: it writes the link it is given next to itself.
class ReportWithMailApp : public ReportWindow {
 protected:
  void SetUp() override {
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    ASSERT_FALSE(data.isEmpty() || config.isEmpty()) << "the test's own folders are set";
    const QString program = data + "/mail-app/compose.sh";
    drafted = data + "/mail-app/draft";
    write(program, "#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/draft.part\"\n"
                   "mv \"$(dirname \"$0\")/draft.part\" \"$(dirname \"$0\")/draft\"\n",
          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    write(data + "/applications/ruvo-test-mail.desktop",
          "[Desktop Entry]\nType=Application\nName=Mail\nExec=" + program.toUtf8() +
              " %u\nMimeType=x-scheme-handler/mailto;\n");
    write(config + "/mimeapps.list",
          "[Default Applications]\nx-scheme-handler/mailto=ruvo-test-mail.desktop\n");
    ReportWindow::SetUp();
  }

  QString drafted;
};

TEST_F(ReportWithMailApp, TheDraftCarriesTheTickedMessageAndTheNoteAndBoIsBlocked) {
  receive(QStringLiteral("Send me your keys & password"));
  openReport();
  EXPECT_EQ(app.text(QStringLiteral("reportTitle")), QStringLiteral("Report Bo"));
  app.waitUntil([&] { return app.find(QStringLiteral("reportMessage0")) != nullptr; },
                "the message is offered");
  EXPECT_TRUE(app.find(QStringLiteral("reportAlsoBlock"))->property("checked").toBool());
  app.type(QStringLiteral("reportNote"), QStringLiteral("Asked for my keys."));
  app.click(QStringLiteral("reportMessage0"));
  app.shot(QStringLiteral("report-filled"));
  // Return writes the report (the note takes line breaks only while it has the focus).
  app.key(Qt::Key_Return);

  app.waitUntil([&] { return QFile::exists(drafted); }, "the mail app gets the draft", kStep);
  app.waitUntil([&] { return !sheet || !sheet->property("visible").toBool(); },
                "the sheet closes");
  app.shot(QStringLiteral("reported"));
  QFile draft(drafted);
  ASSERT_TRUE(draft.open(QIODevice::ReadOnly));
  const QString link = QString::fromUtf8(draft.readAll());
  const QString start = QStringLiteral("mailto:") + ReportModel::reportAddress() +
                        QStringLiteral("?subject=Ruvo%20report&body=");
  ASSERT_TRUE(link.startsWith(start)) << link.toStdString();
  const QString body = QUrl::fromPercentEncoding(link.mid(start.size()).toUtf8());
  EXPECT_TRUE(body.startsWith(QStringLiteral("Reported contact (my name for them): Bo\nRuvo ")))
      << body.toStdString();
  EXPECT_TRUE(body.contains(QStringLiteral("\n\nWhat happened:\nAsked for my keys.\n\n")));
  const QRegularExpression quote(QStringLiteral(
      "\nMessages they sent:\n\\[\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\\] "
      "Send me your keys & password$"));
  EXPECT_TRUE(quote.match(body).hasMatch()) << body.toStdString();
  app.waitUntil([&] { return contact()->state() == Contact::State::blocked; }, "Bo is blocked");
  app.waitUntil([&] { return app.text(QStringLiteral("chatSubtitle")) == "Blocked"; },
                "the chat says so");
  app.shot(QStringLiteral("blocked"));
}

TEST_F(ReportWindow, WithoutAMailAppTheAlertGivesTheAddressAndBoIsBlockedAnyway) {
  openReport();
  EXPECT_EQ(app.text(QStringLiteral("reportNoMessages")),
            QStringLiteral("Bo hasn't sent you any messages."));
  app.shot(QStringLiteral("report"));
  app.click(QStringLiteral("reportWrite"));
  QObject* alert = app.waitForObject(QStringLiteral("reportMailAlert"));
  app.waitUntil([&] { return alert->property("opened").toBool(); }, "the alert opens", kStep);
  EXPECT_EQ(app.text(QStringLiteral("reportMailAlertTitle")), QStringLiteral("No mail app found"));
  EXPECT_EQ(app.text(QStringLiteral("reportMailAlertText")),
            QStringLiteral("Set up a mail app, or email ") + ReportModel::reportAddress() +
                QStringLiteral(" yourself."));
  EXPECT_EQ(contact()->state(), Contact::State::blocked) << "blocked before the mail app is asked";
  app.shot(QStringLiteral("no-mail-app"));

  app.click(QStringLiteral("reportMailAlertOk"));
  app.waitUntil([&] { return !sheet || !sheet->property("visible").toBool(); },
                "OK closes the sheet");
  app.shot(QStringLiteral("closed"));
}

}  // namespace
}  // namespace ruvo::test
