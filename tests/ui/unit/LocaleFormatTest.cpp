// Dates, durations and sizes as a locale writes them, at a fixed "now" in en_US and UTC: the
// relative part picks the largest calendar unit that differs, and named forms where the locale
// has them.
#include <gtest/gtest.h>

#include <vector>

#include "ui/common/LocaleFormat.hpp"

namespace ruvo::test {
namespace {

using namespace std::chrono_literals;

// Tuesday, 5 March 2024, 10:00 UTC.
const Date kNow = dateFromSecondsSince1970(1709632800);

Date later(std::chrono::duration<double> offset) { return kNow + offset; }

TEST(LocaleFormat, RelativeDatesNameTheLargestUnitThatDiffers) {
  const LocaleFormat format("en_US", "UTC");
  struct Case {
    std::chrono::duration<double> offset;
    const char* text;
  };
  const std::vector<Case> cases = {
      {0s, "now"},
      {90s, "in 1 minute"},
      {3h, "in 3 hours"},
      {26h, "tomorrow"},
      {6 * 24h, "in 6 days"},
      // A week's invitation, cut down to a whole second, seen right after it was made.
      {std::chrono::duration<double>(604799.4), "in 6 days"},
      {7 * 24h, "next week"},
      {21 * 24h, "in 3 weeks"},
      {-2 * 24h, "2 days ago"},
      {-1 * 24h, "yesterday"},
      {400 * 24h, "next year"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format.relativeDate(later(c.offset), kNow).toStdString(), c.text)
        << c.offset.count() << " s";
  }
}

TEST(LocaleFormat, SkeletonsTakeTheLocalesPatternAndZone) {
  // Monday, 11 March 2024, 15:04 UTC.
  const Date date = dateFromSecondsSince1970(1710169440);
  EXPECT_EQ(LocaleFormat("en_US", "UTC").dateWithSkeleton(date, "EEEjm"),
            QString::fromUtf8("Mon 3:04\u202fPM"));
  EXPECT_EQ(LocaleFormat("en_US", "America/New_York").dateWithSkeleton(date, "EEEjm"),
            QString::fromUtf8("Mon 11:04\u202fAM"));
  // "j" is the locale's own hour: no AM/PM marker where the locale uses none.
  EXPECT_EQ(LocaleFormat("de_DE", "UTC").dateWithSkeleton(date, "jm"), "15:04");
}

TEST(LocaleFormat, DurationsAndSizesInWordsOfTheLocale) {
  const LocaleFormat format("en_US", "UTC");
  EXPECT_EQ(format.duration(0s), "0 seconds");
  EXPECT_EQ(format.duration(1h), "1 hour");
  EXPECT_EQ(format.duration(7 * 24h), "7 days");
  EXPECT_EQ(format.duration(90min), "1 hour, 30 minutes");
  EXPECT_EQ(format.duration(-45s), "45 seconds");

  EXPECT_EQ(format.byteCount(1), "1 byte");
  EXPECT_EQ(format.byteCount(999), "999 bytes");
  EXPECT_EQ(format.byteCount(1500), "1.5 kB");
  EXPECT_EQ(format.byteCount(25'000'000), "25 MB");
  EXPECT_EQ(format.byteCount(26'214'400), "26.2 MB");
  EXPECT_EQ(format.byteCount(3'000'000'000), "3 GB");
}

}  // namespace
}  // namespace ruvo::test
