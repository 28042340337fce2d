#include "ui/common/LocaleFormat.hpp"

#include <unicode/calendar.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>
#include <unicode/numberformatter.h>
#include <unicode/reldatefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <array>
#include <cmath>
#include <utility>
#include <vector>

namespace ruvo {

namespace {

QString toQString(const icu::UnicodeString& text) {
  return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

icu::UnicodeString toUnicode(const QString& text) {
  return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()),
                            static_cast<int32_t>(text.size()));
}

// ICU's dates: milliseconds since 1970.
UDate udate(Date date) { return secondsSince1970(date) * 1000.0; }

}  // namespace

struct LocaleFormat::Formatters {
  icu::Locale locale;
  std::unique_ptr<icu::TimeZone> zone;
  std::unique_ptr<icu::RelativeDateTimeFormatter> relative;
  std::unique_ptr<icu::DateTimePatternGenerator> patterns;
  std::unique_ptr<icu::MeasureFormat> measures;
};

LocaleFormat::LocaleFormat(const std::string& locale, const std::string& timeZone)
    : formatters_(std::make_unique<Formatters>()) {
  Formatters& f = *formatters_;
  f.locale = locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str());
  f.zone.reset(timeZone.empty()
                   ? icu::TimeZone::createDefault()
                   : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone)));
  // Each formatter that fails to load stays null; its texts are empty then.
  UErrorCode status = U_ZERO_ERROR;
  f.relative = std::make_unique<icu::RelativeDateTimeFormatter>(
      f.locale, nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE, status);
  if (U_FAILURE(status)) f.relative.reset();
  status = U_ZERO_ERROR;
  f.patterns.reset(icu::DateTimePatternGenerator::createInstance(f.locale, status));
  if (U_FAILURE(status)) f.patterns.reset();
  status = U_ZERO_ERROR;
  f.measures = std::make_unique<icu::MeasureFormat>(f.locale, UMEASFMT_WIDTH_WIDE, status);
  if (U_FAILURE(status)) f.measures.reset();
}

LocaleFormat::~LocaleFormat() = default;

QString LocaleFormat::relativeDate(Date date, Date now) const {
  const Formatters& f = *formatters_;
  if (!f.relative) return {};
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(*f.zone, f.locale, status));
  if (U_FAILURE(status)) return {};
  constexpr std::array<std::pair<UCalendarDateFields, URelativeDateTimeUnit>, 7> units{{
      {UCAL_YEAR, UDAT_REL_UNIT_YEAR},
      {UCAL_MONTH, UDAT_REL_UNIT_MONTH},
      {UCAL_WEEK_OF_YEAR, UDAT_REL_UNIT_WEEK},
      {UCAL_DATE, UDAT_REL_UNIT_DAY},
      {UCAL_HOUR_OF_DAY, UDAT_REL_UNIT_HOUR},
      {UCAL_MINUTE, UDAT_REL_UNIT_MINUTE},
      {UCAL_SECOND, UDAT_REL_UNIT_SECOND},
  }};
  // Takes a target; returns the whole amount of the largest unit in which it differs from now
  // and that unit's index, leaving the calendar moved on by that amount (0 and the last unit
  // when it does not differ).
  const auto largestDifference = [&](UDate target) -> std::pair<int32_t, std::size_t> {
    calendar->setTime(udate(now), status);
    for (std::size_t i = 0; i < units.size(); ++i) {
      const int32_t amount = calendar->fieldDifference(target, units[i].first, status);
      if (U_FAILURE(status) || amount != 0) return {amount, i};
    }
    return {0, units.size() - 1};
  };
  // A person reads a date to the nearest unit: a week's invitation seen a moment after it was
  // made expires "next week", not "in 6 days". The whole amount is rounded to the nearest one,
  // and the rounded date is said again, as it may be a whole larger unit (59 minutes and 59
  // seconds is "in 1 hour").
  UDate target = udate(date);
  if (const auto [amount, unit] = largestDifference(target); amount != 0 && U_SUCCESS(status)) {
    const UDate lower = calendar->getTime(status);
    calendar->add(units[unit].first, amount > 0 ? 1 : -1, status);
    const UDate upper = calendar->getTime(status);
    target = std::abs(target - lower) * 2 >= std::abs(upper - lower) ? upper : lower;
  }
  const auto [amount, unit] = largestDifference(target);
  if (U_FAILURE(status)) return {};
  icu::UnicodeString text;
  f.relative->format(static_cast<double>(amount), units[unit].second, text, status);
  return U_SUCCESS(status) ? toQString(text) : QString();
}

QString LocaleFormat::dateWithSkeleton(Date date, const QString& skeleton) const {
  const Formatters& f = *formatters_;
  if (!f.patterns) return {};
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString pattern = f.patterns->getBestPattern(toUnicode(skeleton), status);
  if (U_FAILURE(status)) return {};
  icu::SimpleDateFormat format(pattern, f.locale, status);
  if (U_FAILURE(status)) return {};
  format.setTimeZone(*f.zone);
  icu::UnicodeString text;
  format.format(udate(date), text);
  return toQString(text);
}

QString LocaleFormat::duration(std::chrono::seconds duration, LargestUnit largest) const {
  const Formatters& f = *formatters_;
  if (!f.measures) return {};
  std::int64_t left = std::llabs(duration.count());
  const std::array<std::pair<std::int64_t, icu::MeasureUnit (*)()>, 5> parts{{
      {largest == LargestUnit::week ? 604800 : 0, &icu::MeasureUnit::getWeek},
      {86400, &icu::MeasureUnit::getDay},
      {3600, &icu::MeasureUnit::getHour},
      {60, &icu::MeasureUnit::getMinute},
      {1, &icu::MeasureUnit::getSecond},
  }};
  UErrorCode status = U_ZERO_ERROR;
  std::vector<icu::Measure> measures;
  for (const auto& [seconds, unit] : parts) {
    if (seconds == 0) continue;  // a unit left out
    const std::int64_t count = left / seconds;
    left %= seconds;
    if (count == 0 && !(seconds == 1 && measures.empty())) continue;
    measures.emplace_back(icu::Formattable(static_cast<int64_t>(count)), unit().clone(), status);
  }
  if (U_FAILURE(status)) return {};
  icu::UnicodeString text;
  icu::FieldPosition position;
  f.measures->formatMeasures(measures.data(), static_cast<int32_t>(measures.size()), text, position,
                             status);
  return U_SUCCESS(status) ? toQString(text) : QString();
}

QString LocaleFormat::byteCount(std::int64_t bytes) const {
  namespace number = icu::number;
  const Formatters& f = *formatters_;
  const double size = static_cast<double>(bytes);
  const double magnitude = std::fabs(size);
  UErrorCode status = U_ZERO_ERROR;
  number::LocalizedNumberFormatter format = number::NumberFormatter::withLocale(f.locale);
  double value = size;
  if (magnitude < 1e3) {
    // The short name of a byte is "byte" in many locales; the wide one reads naturally.
    format = format.unit(icu::MeasureUnit::getByte()).unitWidth(UNUM_UNIT_WIDTH_FULL_NAME);
  } else {
    icu::MeasureUnit unit = icu::MeasureUnit::getKilobyte();
    double scale = 1e3;
    if (magnitude >= 1e9) {
      unit = icu::MeasureUnit::getGigabyte();
      scale = 1e9;
    } else if (magnitude >= 1e6) {
      unit = icu::MeasureUnit::getMegabyte();
      scale = 1e6;
    }
    value = size / scale;
    format = format.unit(unit)
                 .unitWidth(UNUM_UNIT_WIDTH_SHORT)
                 .precision(number::Precision::maxFraction(1));
  }
  const icu::UnicodeString text = format.formatDouble(value, status).toString(status);
  return U_SUCCESS(status) ? toQString(text) : QString();
}

}  // namespace ruvo
