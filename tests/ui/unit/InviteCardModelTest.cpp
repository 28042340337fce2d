// The invite card: its expiry line at a fixed "now", the copy button's 2 seconds of "Copied" on
// virtual time, and the link on the clipboard marked as a secret.
#include <gtest/gtest.h>

#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSignalSpy>
#include <memory>

#include "platform/VirtualClock.hpp"
#include "ui/conversation/InviteCardModel.hpp"

namespace ruvo::test {
namespace {

using namespace std::chrono_literals;

class InviteCard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
  }

  // Tuesday, 5 March 2024, 10:00 UTC.
  platform::VirtualClock clock{platform::Clock::WallTime(1709632800s)};
  const QString link = QStringLiteral("ruvo://invite#AQIDBAUGBwgJCgsMDQ4PEA");
};

TEST_F(InviteCard, ExpiryReadsRelativeToNowWithWeekdayAndTime) {
  InviteCardModel card(clock);
  EXPECT_FALSE(card.hasExpiry());
  EXPECT_EQ(card.expiryText(), "");

  // Monday, 11 March 2024, 15:04 UTC.
  card.setExpiresAt(QDateTime::fromSecsSinceEpoch(1710169440, Qt::UTC));
  EXPECT_TRUE(card.hasExpiry());
  EXPECT_EQ(card.expiryText(), QString::fromUtf8("Expires in 6 days (Mon 3:04\u202fPM)"));
  // Measured from the time it is read.
  clock.advance(5 * 24h);
  EXPECT_EQ(card.expiryText(), QString::fromUtf8("Expires tomorrow (Mon 3:04\u202fPM)"));
}

TEST_F(InviteCard, CopyPutsTheLinkAloneOnTheClipboardMarkedSecret) {
  QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
  InviteCardModel card(clock);
  card.setLink(link);
  card.copy();
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->text(), link);
  EXPECT_EQ(data->data(InviteCardModel::secretHintFormat), "secret");
}

TEST_F(InviteCard, CopiedShowsForTwoSecondsWithoutRestartingOnASecondCopy) {
  InviteCardModel card(clock);
  card.setLink(link);
  QSignalSpy changes(&card, &InviteCardModel::copiedChanged);
  EXPECT_EQ(card.copyTitle(), "Copy Link");
  EXPECT_EQ(card.copyIcon(), "edit-copy-symbolic");

  card.copy();
  EXPECT_TRUE(card.copied());
  EXPECT_EQ(card.copyTitle(), "Copied");
  EXPECT_EQ(card.copyIcon(), "object-select-symbolic");
  clock.advance(1500ms);
  card.copy();  // still "Copied": the wait goes on from the first copy
  clock.advance(499ms);
  EXPECT_TRUE(card.copied());
  clock.advance(1ms);
  EXPECT_FALSE(card.copied());
  EXPECT_EQ(card.copyTitle(), "Copy Link");
  EXPECT_EQ(changes.count(), 2);
  EXPECT_EQ(clock.pendingSleeps(), 0u);
}

TEST_F(InviteCard, ACardThatGoesAwayWhileCopiedLeavesNoWaitAndANewOneStartsFresh) {
  auto card = std::make_unique<InviteCardModel>(clock);
  card->setLink(link);
  card->copy();
  card.reset();
  EXPECT_EQ(clock.pendingSleeps(), 0u);

  InviteCardModel again(clock);
  again.setLink(link);
  EXPECT_FALSE(again.copied());
  EXPECT_EQ(again.copyTitle(), "Copy Link");
}

}  // namespace
}  // namespace ruvo::test
