/*
 * Checks the rows of a chat as a view reads them, from stored messages to roles, and two texts
 * that go with a message: its time and the countdown to its expiry. The row tests create messages
 * for a contact, save the context and point the list at the contact's id. Later changes may reach
 * the rows only on a later turn after the save, so the tests wait for them, and signal spies tell
 * an insert or a single change from a reset of the whole list. The time and countdown tests need
 * no store: they work from fixed times, zones and locales or a virtual clock.
 */
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTimeZone>

#include "model/OutboxItem.hpp"
#include "model/SealedBox.hpp"
#include "model/SealedValues.hpp"
#include "platform/VirtualClock.hpp"
#include "ui/common/LocaleFormat.hpp"
#include "ui/common/Router.hpp"
#include "ui/conversation/MessageCountdown.hpp"
#include "ui/conversation/MessageListModel.hpp"
#include "ui/conversation/MessageTimeText.hpp"
#include "ui/unit/AppTestSupport.hpp"
#include "ui/unit/ChatTestSupport.hpp"

namespace ruvo::test {
namespace {

using Status = MessageListModel::Status;
using RowKind = MessageListModel::Kind;

class MessageListModelTest : public ChatFixture {
 protected:
  // Each list is watched by Qt's model tester, which in this mode aborts the run when the model
  // breaks the rules of QAbstractItemModel, such as a row count that doesn't fit the announced
  // inserts. The fixture holds one tester, so a second call would stop the watch on the first
  // list.
  std::unique_ptr<MessageListModel> model() {
    auto list = std::make_unique<MessageListModel>(messenger.get());
    tester_ = std::make_unique<QAbstractItemModelTester>(
        list.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    return list;
  }
  // The message is created as sent and its stored status then overwritten as raw text, so a test
  // can also store a value that no status has. The date is in seconds since 1970 and decides the
  // row. Nothing is saved here: the caller does that, often for several messages at once.
  std::shared_ptr<ChatMessage> message(const std::shared_ptr<Contact>& contact, bool outgoing,
                                       const std::string& statusRaw, double date) {
    auto m = ChatMessage::create(QUuid::createUuid(), "hi", outgoing,
                                 dateFromSecondsSince1970(date), ChatMessage::Status::sent);
    m->setStatusRaw(statusRaw);
    m->setContact(contact);
    return m;
  }
  std::size_t queuedOutboxItems() { return context().fetch<OutboxItem>().size(); }

 private:
  std::unique_ptr<QAbstractItemModelTester> tester_;
};

TEST_F(MessageListModelTest, SentMessagesShowTheirStatusAndReceivedOnesNone) {
  struct Case {
    bool outgoing;
    std::string stored;
    Status shown;
  };
  // Two outgoing cases are less obvious: "received" is no state of a sent message and shows none,
  // while a text that can't be read as a status shows as failed. An incoming message shows none
  // whatever is stored, even "failed".
  const std::vector<Case> cases{
      {true, "sending", Status::Sending},     {true, "sent", Status::Sent},
      {true, "delivered", Status::Delivered}, {true, "failed", Status::Failed},
      {true, "received", Status::None},       {true, "gibberish", Status::Failed},
      {false, "failed", Status::None},        {false, "received", Status::None},
  };
  const auto contact = addContact("Ana", "connected", 1000);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Dates one second apart put case i in row i, which the loop below relies on.
    message(contact, cases[i].outgoing, cases[i].stored, 1000.0 + static_cast<double>(i));
  }
  context().save();
  const auto list = model();
  list->setChatId(idText(contact->id()));
  ASSERT_EQ(list->rowCount(), static_cast<int>(cases.size()));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].stored + (cases[i].outgoing ? " out" : " in"));
    EXPECT_EQ(list->data(list->index(static_cast<int>(i)), MessageListModel::StatusRole).toInt(),
              static_cast<int>(cases[i].shown));
  }
}

TEST_F(MessageListModelTest, AFileIsAFileEvenWhenUnsupportedAndAnUnsupportedBodyIsNeverShown) {
  const auto contact = addContact("Ana", "connected", 1000);
  FileAttachment file;
  file.name = "a.pdf";
  const auto plain = message(contact, false, "received", 1);
  // Has both a file and an unsupported part: the file decides the kind.
  const auto both = message(contact, false, "received", 2);
  both->setSealedFile(sealFileAttachment(file));
  both->setSealedUnsupported(SealedBox::sealText("{}"));
  const auto unsupported = message(contact, false, "received", 3);
  unsupported->setSealedUnsupported(SealedBox::sealText("{}"));
  context().save();
  const auto list = model();
  list->setChatId(idText(contact->id()));
  EXPECT_EQ(column(*list, MessageListModel::KindRole),
            (QStringList{QString::number(int(RowKind::Text)), QString::number(int(RowKind::File)),
                         QString::number(int(RowKind::Unsupported))}));
  // The helper gave this message the body "hi", so an empty text here means the body was held
  // back, not that there was none.
  EXPECT_EQ(list->data(list->index(2), MessageListModel::BodyRole).toString(), QString());
}

// Only a text bubble draws its body in the emoji font.
TEST_F(MessageListModelTest, MarksATextOfEmojiAloneButNotMixedTextOrAFile) {
  const auto contact = addContact("Ana", "connected", 1000);
  // The fixture's helper always writes "hi", so these messages are made here with bodies of their
  // own.
  const auto add = [&](const char* body, double date) {
    auto m = ChatMessage::create(QUuid::createUuid(), body, false, dateFromSecondsSince1970(date),
                                 ChatMessage::Status::received);
    m->setContact(contact);
    return m;
  };
  add("🎉🙂", 1);
  add("done 🎉", 2);
  FileAttachment file;
  file.name = "a.png";
  // The body is emoji alone, so only the attached file can make this row false.
  add("👍", 3)->setSealedFile(sealFileAttachment(file));
  context().save();
  const auto list = model();
  list->setChatId(idText(contact->id()));
  EXPECT_EQ(column(*list, MessageListModel::EmojiOnlyRole),
            (QStringList{"true", "false", "false"}));
}

TEST_F(MessageListModelTest, NewMessagesAreInsertedAndRetrySendsAFailedOneOnce) {
  const auto contact = insertSendableContact(context(), "Ana");
  // Dated 1000 seconds after the start of 1970, so the message sent below, dated later, comes
  // after it and this one stays in row 0.
  const auto failed = message(contact, true, "failed", 1000);
  context().save();
  const auto list = model();
  list->setChatId(idText(contact->id()));
  // The spies are made after the chat is set, so the first filling of the list isn't counted.
  QSignalSpy resets(list.get(), &QAbstractItemModel::modelReset);
  QSignalSpy inserts(list.get(), &QAbstractItemModel::rowsInserted);
  messenger->sendText("later", contact);
  ASSERT_TRUE(eventually([&] { return list->rowCount() == 2; }));
  EXPECT_EQ(resets.count(), 0) << "rows already shown stay where they are";
  EXPECT_EQ(inserts.count(), 1);

  const QString id = idText(failed->id());
  list->retry(id);
  // The message itself has changed when retry() returns; its row follows on a later turn.
  EXPECT_EQ(failed->status(), ChatMessage::Status::sending);
  ASSERT_TRUE(eventually([&] {
    return list->data(list->index(0), MessageListModel::StatusRole).toInt() ==
           static_cast<int>(Status::Sending);
  }));
  // A message that is not failed (any more) is not sent again.
  const std::size_t queued = queuedOutboxItems();
  list->retry(id);
  EXPECT_EQ(queuedOutboxItems(), queued);
}

TEST_F(MessageListModelTest, ASaveChangesOnlyTheRowsOfTheMessagesItNames) {
  const auto contact = addContact("Ana", "connected", 1000);
  const auto other = addContact("Bo", "connected", 1000);
  std::vector<std::shared_ptr<ChatMessage>> shown;
  // Rows 0 to 4, dated 1000 to 1004.
  for (int i = 0; i < 5; ++i) shown.push_back(message(contact, true, "sending", 1000 + i));
  context().save();
  const auto list = model();
  list->setChatId(idText(contact->id()));
  QSignalSpy resets(list.get(), &QAbstractItemModel::modelReset);
  QSignalSpy changes(list.get(), &QAbstractItemModel::dataChanged);
  QSignalSpy inserts(list.get(), &QAbstractItemModel::rowsInserted);
  const auto statusAt = [&](int row) {
    return static_cast<Status>(list->data(list->index(row), MessageListModel::StatusRole).toInt());
  };

  // One save carries a change to row 3 and a new message of another chat. Only the first may touch
  // this list: one dataChanged and still five rows.
  shown[3]->setStatusRaw("delivered");
  message(other, false, "received", 2000);  // another chat's
  context().save();
  ASSERT_TRUE(eventually([&] { return statusAt(3) == Status::Delivered; }));
  EXPECT_EQ(changes.count(), 1);
  EXPECT_EQ(list->rowCount(), 5);

  // Newer messages are added after the shown ones; an older one lands in its place by date.
  message(contact, false, "received", 3000);
  message(contact, false, "received", 3001);
  context().save();
  ASSERT_TRUE(eventually([&] { return list->rowCount() == 7; }));
  // Two messages in one save come as a single insert that spans both rows.
  EXPECT_EQ(inserts.count(), 1);
  // Between 1002 in row 2 and 1003 in row 3, so it takes row 3. The five around it are outgoing,
  // so an incoming message in that row can only be this one.
  message(contact, false, "received", 1002.5);
  context().save();
  ASSERT_TRUE(eventually([&] { return list->rowCount() == 8; }));
  EXPECT_EQ(list->data(list->index(3), MessageListModel::OutgoingRole).toBool(), false);
  EXPECT_EQ(resets.count(), 0) << "rows already shown stay where they are";

  // A message moved by a new date, and one deleted, leave the rows in order.
  shown[0]->setDate(dateFromSecondsSince1970(5000));
  context().save();
  ASSERT_TRUE(eventually([&] {
    return list->data(list->index(7), MessageListModel::IdRole) == idText(shown[0]->id());
  }));
  context().remove(shown[1]);
  context().save();
  ASSERT_TRUE(eventually([&] { return list->rowCount() == 7; }));
  QStringList ids;
  for (int row = 0; row < list->rowCount(); ++row) {
    ids << list->data(list->index(row), MessageListModel::IdRole).toString();
  }
  // The whole order is compared with the contact's own sorting, which shows a misplaced row that
  // the row count alone would miss.
  QStringList expected;
  for (const auto& m : contact->sortedMessages()) expected << idText(m->id());
  EXPECT_EQ(ids, expected);
}

TEST(MessageTimeText, ReadsTheDayAgainstTheReferenceTimeInTheLocalZone) {
  // Noon of 10 March 2026 in Berlin (UTC+1).
  const double noon = 1773140400.0;
  const QTimeZone berlin("Europe/Berlin");
  struct Case {
    const char* what;
    double date;
    QString english;
    QString german;
  };
  // The first two cases lie a minute either side of local midnight, noon less 12 hours, and so
  // fall on different days. In the German column the time and date follow the locale while the
  // words "Yesterday at" stay the same.
  const std::vector<Case> cases{
      {"23:59 yesterday", noon - 12 * 3600 - 60, "Yesterday at 11:59 PM", "Yesterday at 23:59"},
      {"00:01 today", noon - 12 * 3600 + 60, "12:01 AM", "00:01"},
      {"two days ago", noon - 2 * 86400, "Mar 8, 12:00 PM", "8. März, 12:00"},
      {"last year", noon - 365 * 86400, "Mar 10, 2025, 12:00 PM", "10. März 2025, 12:00"},
  };
  const LocaleFormat english("en_US", "Europe/Berlin");
  const LocaleFormat german("de_DE", "Europe/Berlin");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Date date = dateFromSecondsSince1970(c.date);
    const Date now = dateFromSecondsSince1970(noon);
    // The English pattern puts a narrow no-break space before AM and PM; it is turned into a plain
    // one to match the table. The German texts have no such marker.
    EXPECT_EQ(messageTimeText(date, now, english, berlin).replace(QChar(0x202F), ' '), c.english);
    EXPECT_EQ(messageTimeText(date, now, german, berlin), c.german);
  }
}

TEST(MessageCountdown, ShowsTheTwoLargestUnitsLeftAndTicksOnlyWhileRunning) {
  struct Case {
    std::int64_t seconds;
    QString text;
  };
  // 252 is 4 minutes and 12 seconds. 90061 is a day, an hour, a minute and a second, of which the
  // last two are dropped. A unit of zero is left out, as in "1 hr", unless nothing is left, and a
  // time already past reads as zero.
  for (const Case& c : std::vector<Case>{{252, "4 min, 12 sec"},
                                         {3600, "1 hr"},
                                         {90061, "1 day, 1 hr"},
                                         {0, "0 sec"},
                                         {-5, "0 sec"}}) {
    EXPECT_EQ(countdownText(std::chrono::seconds(c.seconds), "en_US"), c.text) << c.seconds;
  }
  platform::VirtualClock clock;
  MessageCountdown countdown(clock);
  // Taken from the virtual clock, so the 30 seconds count from the same "now" that the countdown
  // reads.
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch())
          .count());
  // Setting the time of expiry reads the clock once, even while the countdown isn't running.
  countdown.setExpiresAt(now.addSecs(30));
  EXPECT_FALSE(countdown.text().isEmpty());
  const QString shown = countdown.text();
  clock.advance(std::chrono::seconds(10));
  EXPECT_EQ(countdown.text(), shown) << "not running: not read again";
  // Starting reads the clock at once: 20 of the 30 seconds are left, so the text changes with no
  // further tick.
  countdown.setRunning(true);
  EXPECT_NE(countdown.text(), shown);
  // A null date means no expiry and empties the text, even while running.
  countdown.setExpiresAt({});
  EXPECT_TRUE(countdown.text().isEmpty());
}

}  // namespace
}  // namespace ruvo::test
