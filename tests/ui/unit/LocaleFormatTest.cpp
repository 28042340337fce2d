// Dates, durations and sizes as a locale writes them, at a fixed "now" in en_US and UTC: the
// relative part picks the largest calendar unit that differs, rounded to the nearest whole one,
// and named forms where the locale has them.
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
      {80s, "in 1 minute"},
      {100s, "in 2 minutes"},
      {3h, "in 3 hours"},
      {26h, "tomorrow"},
      {6 * 24h, "in 6 days"},
      {-2 * 24h, "2 days ago"},
      {-1 * 24h, "yesterday"},
      {21 * 24h, "in 3 weeks"},
      {400 * 24h, "next year"},
      // Each lifetime of an invitation, cut down to a whole second, seen a moment after it was
      // made, reads as the lifetime, as a person reads it.
      {std::chrono::duration<double>(3599.4), "in 1 hour"},
      {std::chrono::duration<double>(86399.4), "tomorrow"},
      {std::chrono::duration<double>(604799.4), "next week"},
      {7 * 24h, "next week"},
      // Around the day's boundaries: the nearest whole day, either way.
      {6 * 24h + 11h + 59min, "in 6 days"},
      {6 * 24h + 12h, "next week"},
      {24h + 11h, "tomorrow"},
      {24h + 12h, "in 2 days"},
      {23h, "in 23 hours"},
      {23h + 30min, "tomorrow"},
      {-(24h + 11h), "yesterday"},
      {-(24h + 13h), "2 days ago"},
      {std::chrono::duration<double>(0.4), "now"},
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
