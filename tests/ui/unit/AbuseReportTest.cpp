// The abuse report as its e-mail: which messages may be quoted, the body's lines with their cuts,
// and the `mailto:` link's encoding.
#include <gtest/gtest.h>

#include "model/SealedBox.hpp"
#include "ui/conversation/AbuseReport.hpp"
#include "ui/unit/ChatTestSupport.hpp"

namespace ruvo::test {
namespace {

// Dates in these tests count seconds from 1970 in UTC, so at(0) is the 1970-01-01T00:00:00Z
// expected in the last row of the body table.
Date at(double seconds) { return dateFromSecondsSince1970(seconds); }

// Each expected body starts with this text, so it has to agree with the name "Mallory" and the
// version "1.2 (34)" that the loop below puts into the report. It ends with the blank line that
// comes before the note or the messages.
const QString header = QStringLiteral(
    "Reported contact (my name for them): Mallory\n"
    "Ruvo 1.2 (34)\n"
    "\n");

TEST(AbuseReport, TheBodyHasTheHeaderTheTrimmedNoteAndTheQuotes) {
  // Both lengths sit around a limit. The note is 500 characters over its 2000, while the quote is
  // exactly 500 long, so appending a single "x" is what makes it too long.
  const QString note2500 = QString(2500, QLatin1Char('n'));
  const QString quote500 = QString(500, QLatin1Char('q'));
  // A flag is one user-perceived character of two code points (four UTF-16 units).
  const QString flag = QStringLiteral("\U0001F1EE\U0001F1F8");
  struct Case {
    const char* what;
    QString note;
    std::vector<AbuseReport::Quote> quotes;
    QString body;
  };
  // In the long-note row the two leading blanks show that trimming comes before cutting: the other
  // way round only 1998 letters would be left. The 2001 flags are 8004 UTF-16 units and must come
  // out as 2000 flags; a cut at 2000 units would keep just 500. A cut quote ends in an ellipsis, a
  // cut note does not. The fraction in 1'700'000'000.75 is dropped, giving 22:13:20Z, and 86,400
  // seconds later is the same time on the next day.
  const std::vector<Case> cases{
      {"nothing ticked, no note", QString(), {}, header + "No messages included."},
      {"a note of blanks and line breaks", QStringLiteral(" \n\t \n"), {},
       header + "No messages included."},
      {"the note trimmed, its own line breaks kept", QStringLiteral("\n  first\nsecond  \n"), {},
       header + "What happened:\nfirst\nsecond\n\nNo messages included."},
      {"a long note cut to 2000 characters", QStringLiteral("  ") + note2500, {},
       header + "What happened:\n" + note2500.left(2000) + "\n\nNo messages included."},
      {"a note cut by user-perceived characters", flag.repeated(2001), {},
       header + "What happened:\n" + flag.repeated(2000) + "\n\nNo messages included."},
      {"quotes in UTC, the 500-character one whole, the longer one cut",
       QString(),
       {{at(1'700'000'000.75), quote500}, {at(1'700'086'400), quote500 + "x"}},
       header +
           "Messages they sent:\n"
           "[2023-11-14T22:13:20Z] " + quote500 + "\n"
           "[2023-11-15T22:13:20Z] " + quote500 + QChar(0x2026)},
      {"note and quote", QStringLiteral("spam"), {{at(0), QStringLiteral("buy now")}},
       header + "What happened:\nspam\n\nMessages they sent:\n[1970-01-01T00:00:00Z] buy now"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The values are given in member order: name, quotes, note, version.
    const AbuseReport report{QStringLiteral("Mallory"), c.quotes, c.note,
                             QStringLiteral("1.2 (34)")};
    EXPECT_EQ(report.mailBody(), c.body);
  }
}

TEST(AbuseReport, TheLinkEncodesEverythingButLettersDigitsAndFourMarks) {
  struct Case {
    QString text;
    QString encoded;
  };
  // Encoding works on UTF-8 bytes, so "ë" becomes the two escapes %C3%AB and the emoji becomes
  // four. A blank must be %20, since mail programs may show a "+" in a mailto link as a plus sign.
  const std::vector<Case> cases{
      {QStringLiteral(" "), QStringLiteral("%20")},
      {QStringLiteral("\n"), QStringLiteral("%0A")},
      {QStringLiteral("&=?+#/%"), QStringLiteral("%26%3D%3F%2B%23%2F%25")},
      {QStringLiteral("-._~"), QStringLiteral("-._~")},
      {QStringLiteral("Zoë 🙂"), QStringLiteral("Zo%C3%AB%20%F0%9F%99%82")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    // The text under test goes in as the contact's name, which places it at the end of the body's
    // first line, with no note or quotes around it.
    const AbuseReport report{c.text, {}, QString(), QStringLiteral("1")};
    const QString body = QStringLiteral("Reported%20contact%20%28my%20name%20for%20them%29%3A%20") +
                         c.encoded + QStringLiteral("%0ARuvo%201%0A%0ANo%20messages%20included.");
    // The address stands in the link as given, with its "@" unescaped; the escapes are expected in
    // the subject and the body.
    EXPECT_EQ(report.mailURL(QStringLiteral("reports@ruvo.example")),
              QStringLiteral("mailto:reports@ruvo.example?subject=Ruvo%20report&body=") + body);
  }
}

class AbuseReportMessages : public ChatFixture {};

TEST_F(AbuseReportMessages, OnlyTheFiveLatestShownMessagesTheySentAreQuotable) {
  auto contact = addContact("Mallory", "connected", 1000);
  // Indexes into this list follow the order of creation, not the dates: received[2] is the one at
  // 80, received[5] and received[6] are the two at 60.
  std::vector<std::shared_ptr<ChatMessage>> received;
  // Eight received, out of date order, two of them at one date (kept in their given order).
  for (const double date : {50.0, 10.0, 80.0, 30.0, 70.0, 60.0, 60.0, 20.0}) {
    received.push_back(addMessage(contact, "at " + std::to_string(int(date)), date));
  }
  // At 90 and 95, this message and the unsupported one are newer than everything quotable, so
  // either would take one of the five places if it were not filtered out before counting.
  auto mine = ChatMessage::create(QUuid::createUuid(), "mine", true, at(90),
                                  ChatMessage::Status::sent);
  mine->setContact(contact);
  auto unsupported = addMessage(contact, "new kind", 95);
  unsupported->setSealedUnsupported(SealedBox::sealText("{}"));
  auto file = addMessage(contact, "photo.jpg", 85);
  file->setSealedFile(SealedBox::seal(Bytes{1, 2, 3}));

  // The result runs from oldest to newest: 60, 60, 70, 80 and the file at 85. The message at 50
  // would be the sixth and drops out, although it is the first one created.
  const auto reportable = AbuseReport::reportableMessages(contact->messages());
  std::vector<std::shared_ptr<ChatMessage>> expected{received[5], received[6], received[4],
                                                     received[2], file};
  EXPECT_EQ(reportable, expected);
  EXPECT_EQ(AbuseReport::quoteText(*file), QStringLiteral("\U0001F4CE photo.jpg"));

  // Ticked ids that are not among the reportable ones quote nothing.
  const AbuseReport report = AbuseReport::make(
      QStringLiteral("Mallory"), contact->messages(),
      {file->id(), received[5]->id(), received[1]->id(), mine->id(), QUuid::createUuid()},
      QStringLiteral("note"), QStringLiteral("1"));
  // The file was ticked first but is quoted last, as quotes follow the messages' dates and not the
  // order of the ticks. Of the other ids, received[1] is too old at 10, mine was not sent by the
  // contact and the random one matches no message.
  const std::vector<AbuseReport::Quote> quotes{{at(60), QStringLiteral("at 60")},
                                               {at(85), QStringLiteral("\U0001F4CE photo.jpg")}};
  EXPECT_EQ(report.quotes, quotes);
  EXPECT_EQ(report.note, QStringLiteral("note"));
}

}  // namespace
}  // namespace ruvo::test
