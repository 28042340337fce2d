// The abuse report sheet: what it offers to quote and says, the report it writes, blocking
// before the mail app is asked (kept when that fails), and the alert with the address.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QPromise>
#include <QUrlQuery>

#include "ui/common/Router.hpp"
#include "ui/ScriptedDialogs.hpp"
#include "ui/conversation/ReportModel.hpp"
#include "ui/unit/AppTestSupport.hpp"
#include "ui/unit/ChatTestSupport.hpp"

namespace ruvo::test {
namespace {

class ReportModelTest : public ChatFixture {
 protected:
  // Takes what the mail app's start gives (empty: started); returns a sheet whose opener keeps
  // the links it was handed, with a model tester attached before any data.
  std::unique_ptr<ReportModel> sheet(QString problem = {}) {
    // The opener runs long after this call has returned, so it holds its own copy of the problem.
    // The links go to the fixture, which outlives the sheet. The future is finished from the
    // start, yet the tests still wait for the sheet to take in the answer.
    auto model = std::make_unique<ReportModel>(messenger.get(), [this, problem](const QString& link) {
      links << link;
      return QtFuture::makeReadyFuture(problem);
    });
    // Fatal ends the run at the first broken model rule instead of only logging it. The tester is
    // kept in a field because it checks only while it lives; a second sheet in the same test
    // replaces it.
    tester_ = std::make_unique<QAbstractItemModelTester>(
        model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    return model;
  }
  // Takes a link; returns its body, decoded.
  static QString bodyOf(const QString& link) {
    // Takes what follows the question mark. Without one, indexOf() gives -1 and the whole link is
    // taken as the query.
    const QString query = link.mid(link.indexOf(QLatin1Char('?')) + 1);
    // Full decoding turns the escaped line breaks and blanks back into plain characters, so the
    // tests can compare the body as a person would read it.
    return QUrlQuery(query).queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded);
  }

  // Collects over the whole test and not per sheet, which is why a test with several sheets looks
  // at the last link.
  QStringList links;

 private:
  std::unique_ptr<QAbstractItemModelTester> tester_;
};

TEST_F(ReportModelTest, AContactsLatestMessagesAreOfferedAndTheTickedOnesQuoted) {
  auto contact = addContact("Mallory", "connected", 1000);
  // Dated 100 to 700 seconds, so the order by date is the order of the numbers. The sheet offers
  // the five latest, oldest first: of seven messages, 3 to 7.
  for (int i = 1; i <= 7; ++i) addMessage(contact, "spam " + std::to_string(i), 100.0 * i);
  context().save();
  auto report = sheet();
  QSignalSpy finished(report.get(), &ReportModel::finished);
  report->setContactId(idText(contact->id()));

  EXPECT_EQ(report->title(), QStringLiteral("Report Mallory"));
  EXPECT_EQ(report->alsoBlockText(), QStringLiteral("Also block Mallory"));
  EXPECT_TRUE(report->alsoBlock()) << "blocking is on from the start";
  EXPECT_EQ(column(*report, ReportModel::QuoteRole),
            QStringList({"spam 3", "spam 4", "spam 5", "spam 6", "spam 7"}));

  // A message arriving while the sheet is open pushes the oldest out.
  addMessage(contact, "spam 8", 800);
  context().save();
  // Waits on the last row: with spam 8 in, the five rows are 4 to 8, so index 4 holds spam 8 and
  // index 1, used next, holds spam 5. Reading the rows before the update would tick another
  // message.
  ASSERT_TRUE(eventually([&] { return report->data(report->index(4), ReportModel::QuoteRole) ==
                                      QStringLiteral("spam 8"); }));

  const QString spam5 = report->data(report->index(1), ReportModel::IdRole).toString();
  // Taken from the contact, since the sheet has no row for it any more. Index 2 counts from zero,
  // so it is the third message by date.
  const QString spam3 = idText(contact->sortedMessages()[2]->id());
  // Ticks go by message id and not by row, so a tick stays with its message when a new arrival
  // shifts the rows.
  report->setIncluded(spam5, true);
  report->setIncluded(spam3, true);  // pushed out meanwhile: quotes nothing
  EXPECT_TRUE(report->data(report->index(1), ReportModel::IncludedRole).toBool());
  // The blanks at both ends must be gone from the report; the body checked below has the bare
  // words.
  report->setNote(QStringLiteral("  keeps writing  "));
  report->writeReport();
  ASSERT_TRUE(eventually([&] { return finished.count() == 1; }));
  ASSERT_EQ(links.size(), 1);
  // The blank in the subject has to be %20: in a mailto link a plus sign is a plain character and
  // would show up in the subject.
  EXPECT_TRUE(links[0].startsWith(QStringLiteral("mailto:") + ReportModel::reportAddress() +
                                  QStringLiteral("?subject=Ruvo%20report&body=")));
  const QString body = bodyOf(links[0]);
  EXPECT_TRUE(body.startsWith(QStringLiteral("Reported contact (my name for them): Mallory\nRuvo ")));
  // Message 5 is dated 100 * 5 = 500 seconds after 1970 began, which is 8 minutes and 20 seconds,
  // hence 00:08:20Z. The match runs to the very end of the body, so it also proves that the ticked
  // spam 3 was not quoted after it.
  EXPECT_TRUE(body.endsWith(QStringLiteral(
      "\n\nWhat happened:\nkeeps writing\n\nMessages they sent:\n[1970-01-01T00:08:20Z] spam 5")))
      << body.toStdString();
  // Nobody touched the toggle in this test, so the block comes from its being on at the start.
  EXPECT_EQ(contact->state(), Contact::State::blocked);
  EXPECT_FALSE(report->couldNotOpenMail());
}

TEST_F(ReportModelTest, BlockingFollowsTheToggleAndHoldsWhenNoMailAppOpens) {
  struct Case {
    const char* what;
    std::string state;
    bool alsoBlock;
    bool mailApp;
    Contact::State after;
  };
  // The three rows part the two questions: blocking does not depend on a mail app opening, and a
  // mail app opening does not bring a block that was not asked for.
  const std::vector<Case> cases{
      {"blocked, no mail app", "connected", true, false, Contact::State::blocked},
      {"left alone when not asked", "connected", false, true, Contact::State::connected},
      {"already blocked: blocked again by nobody", "blocked", true, true, Contact::State::blocked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto contact = addContact("Mallory", c.state, 1000);
    context().save();
    // An empty text stands for a mail app that started, any other text for the reason it did not.
    auto report = sheet(c.mailApp ? QString() : QStringLiteral("No application for mailto"));
    QSignalSpy finished(report.get(), &ReportModel::finished);
    report->setContactId(idText(contact->id()));
    EXPECT_EQ(report->alreadyBlocked(), c.state == "blocked");
    EXPECT_EQ(report->rowCount(), 0);
    EXPECT_EQ(report->noMessagesText(), QStringLiteral("Mallory hasn't sent you any messages."));
    report->setAlsoBlock(c.alsoBlock);

    report->writeReport();
    // Checked straight after the call, with no wait in between: the block is made inside
    // writeReport() and does not hang on the mail app's answer.
    EXPECT_EQ(contact->state(), c.after) << "blocked before the mail app is asked";
    if (c.mailApp) {
      ASSERT_TRUE(eventually([&] { return finished.count() == 1; }));
    } else {
      ASSERT_TRUE(eventually([&] { return report->couldNotOpenMail(); }));
      // A failure keeps the sheet open with its alert. Only dismissing the alert finishes it, so
      // the signal comes once and late.
      EXPECT_EQ(finished.count(), 0);
      EXPECT_EQ(ReportModel::mailAlertText(), QStringLiteral("Set up a mail app, or email ") +
                                                  ReportModel::reportAddress() + " yourself.");
      report->dismissMailAlert();
      EXPECT_EQ(finished.count(), 1);
    }
    // Holds in the failing case too, because the opener is handed the link before it reports its
    // problem. The last link is the one of this pass, as the list grows over the loop.
    EXPECT_TRUE(bodyOf(links.back()).endsWith(QStringLiteral("\n\nNo messages included.")));
    // The next pass adds a contact of the same name, so this one goes first.
    context().remove(contact);
    context().save();
  }
}

TEST_F(ReportModelTest, AGroupMemberIsReportedWithTheGroupAndOnlyTheirMessagesThere) {
  auto group = addGroup("Book club", "active", 1000);
  const QUuid eve = QUuid::createUuid();
  const QUuid other = QUuid::createUuid();
  // The sender is set on the message itself, and that is what the sheet sorts by here. The
  // stranger's message is dated 20, between Eve's at 10 and 30, so it is left out for its sender
  // and not for its place.
  const auto post = [&](const QUuid& sender, const std::string& text, double date) {
    auto message = ChatMessage::create(QUuid::createUuid(), text, false,
                                       dateFromSecondsSince1970(date),
                                       ChatMessage::Status::received);
    message->setGroup(group);
    message->setSenderID(sender);
  };
  post(eve, "eve 1", 10);
  post(other, "other", 20);
  post(eve, "eve 2", 30);
  context().save();
  // Any text that isn't empty makes the opener fail, so this test waits for the mail alert and not
  // for the finished signal.
  auto report = sheet(QStringLiteral("none"));
  report->setGroupId(idText(group->id()));
  report->setMemberId(idText(eve));
  // The name is handed in beside the id. It is the one used in the title and in the report's first
  // line.
  report->setMemberName(QStringLiteral("Eve"));

  EXPECT_EQ(report->title(), QStringLiteral("Report Eve"));
  EXPECT_EQ(column(*report, ReportModel::QuoteRole), QStringList({"eve 1", "eve 2"}));
  report->writeReport();
  ASSERT_TRUE(eventually([&] { return report->couldNotOpenMail(); }));
  EXPECT_TRUE(bodyOf(links[0]).startsWith(
      QStringLiteral("Reported contact (my name for them): Eve, in the group \"Book club\"\n")));
  // A member is blocked in the group's own list. The block is there at once, while the sheet's
  // view of it may follow a little later and is waited for.
  EXPECT_EQ(group->blockedMembers(), std::vector<QUuid>{eve});
  EXPECT_TRUE(eventually([&] { return report->alreadyBlocked(); }));
}

// The sheet goes (a lock, say) while the mail app is being asked: a failure is still told, by the
// app's alert, and a success says nothing.
TEST_F(ReportModelTest, AMailAppAnsweringAfterTheSheetHasGoneIsStillHeard) {
  for (const QString& problem : {QStringLiteral("No application for mailto"), QString()}) {
    SCOPED_TRACE(problem.toStdString());
    auto contact = addContact("Mallory", "connected", 1000);
    context().save();
    ScriptedDialogs dialogs;
    // The promise holds the answer back until the sheet has been destroyed; the ready future of
    // sheet() would leave no such gap.
    QPromise<QString> opening;
    // Built by hand, since this sheet also needs the dialogs. They are declared before it and live
    // to the end of the pass, because the late alert goes to them.
    auto report = std::make_unique<ReportModel>(
        messenger.get(), [&](const QString&) { return opening.future(); }, &dialogs);
    report->setContactId(idText(contact->id()));
    report->writeReport();
    EXPECT_TRUE(report->writing());
    // The sheet dies with the request still open, so whatever hears the answer must not reach back
    // into it.
    report.reset();
    // A promise takes its result between start() and finish(), so the order of these three calls
    // is fixed.
    opening.start();
    opening.addResult(problem);
    opening.finish();
    if (problem.isEmpty()) {
      // A success leaves nothing to wait for. The event loop is run once, so that an unwanted
      // alert would have had its chance to appear.
      QCoreApplication::processEvents();
      EXPECT_TRUE(dialogs.alerts.empty());
    } else {
      ASSERT_TRUE(eventually([&] { return !dialogs.alerts.empty(); }));
      EXPECT_EQ(dialogs.alerts[0].title, ReportModel::mailAlertTitle());
      EXPECT_EQ(dialogs.alerts[0].text, ReportModel::mailAlertText());
    }
    // Holds for both answers: the block was made while the sheet was still there.
    EXPECT_EQ(contact->state(), Contact::State::blocked);
    context().remove(contact);
    context().save();
  }
}

}  // namespace
}  // namespace ruvo::test
