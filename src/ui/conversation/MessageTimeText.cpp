/*
 * Words the two times a message bubble can show: when the message was sent and how long it still
 * has. messageTimeText() compares calendar days and picks a format pattern from the result, while
 * countdownText() splits seconds into units and lets ICU name them in the locale. Neither keeps
 * any state between calls.
 */
#include "ui/conversation/MessageTimeText.hpp"

#include <unicode/locid.h>
#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>

#include <QCoreApplication>
#include <QDateTime>
#include <algorithm>
#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "ui/common/LocaleFormat.hpp"

namespace ruvo {

namespace {

QDate localDay(Date date, const QTimeZone& zone) {
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(secondsSince1970(date) * 1000.0), zone)
      .date();
}

}  // namespace

QString messageTimeText(Date date, Date now, const LocaleFormat& format, const QTimeZone& zone) {
  const QDate day = localDay(date, zone);
  const QDate today = localDay(now, zone);
  // In an ICU skeleton "j" stands for the hour in the locale's own 12 or 24 hour style.
  const QString time = format.dateWithSkeleton(date, QStringLiteral("jm"));
  if (day == today) return time;
  // Compares calendar days and not 24 hours: a message of 23:50 read at 00:10 is already
  // yesterday's.
  if (day == today.addDays(-1)) {
    return QCoreApplication::translate("MessageBubble", "Yesterday at ") + time;
  }
  return format.dateWithSkeleton(
      date, day.year() == today.year() ? QStringLiteral("MMMdjm") : QStringLiteral("yMMMdjm"));
}

QString countdownText(std::chrono::seconds remaining, const std::string& locale) {
  const icu::Locale where =
      locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str());
  UErrorCode status = U_ZERO_ERROR;
  icu::MeasureFormat format(where, UMEASFMT_WIDTH_SHORT, status);
  if (U_FAILURE(status)) return {};
  using MakeUnit = icu::MeasureUnit* (*)(UErrorCode&);
  constexpr std::array<std::pair<std::int64_t, MakeUnit>, 4> units{{
      {86400, &icu::MeasureUnit::createDay},
      {3600, &icu::MeasureUnit::createHour},
      {60, &icu::MeasureUnit::createMinute},
      {1, &icu::MeasureUnit::createSecond},
  }};
  std::array<std::int64_t, 4> amounts{};
  // A time that has already passed counts as zero, which ends as "0 sec".
  std::int64_t left = std::max<std::int64_t>(0, remaining.count());
  for (std::size_t i = 0; i < units.size(); ++i) {
    // Each unit takes its whole part and leaves the rest to the next: 93784 seconds become 1 day,
    // 2 hours, 3 minutes and 4 seconds, of which the first two are shown.
    amounts[i] = left / units[i].first;
    left %= units[i].first;
  }
  // The largest unit that is not zero and the one right below it, when that is not zero.
  std::size_t first = 0;
  while (first + 1 < units.size() && amounts[first] == 0) ++first;
  std::vector<icu::Measure> measures;
  // The create functions return a new unit that the Measure adopts, so nothing is deleted here.
  measures.emplace_back(icu::Formattable(static_cast<int32_t>(amounts[first])),
                        units[first].second(status), status);
  // Only the unit directly below counts: 3605 seconds are 1 hour, 0 minutes and 5 seconds, and
  // read as the hour alone.
  if (first + 1 < units.size() && amounts[first + 1] != 0) {
    measures.emplace_back(icu::Formattable(static_cast<int32_t>(amounts[first + 1])),
                          units[first + 1].second(status), status);
  }
  if (U_FAILURE(status)) return {};
  icu::UnicodeString text;
  icu::FieldPosition position(icu::FieldPosition::DONT_CARE);
  format.formatMeasures(measures.data(), static_cast<int32_t>(measures.size()), text, position,
                        status);
  if (U_FAILURE(status)) return {};
  // Both sides hold UTF-16, so the buffer is copied as it is; the length is passed because the
  // buffer need not end in a null.
  return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

}  // namespace ruvo
