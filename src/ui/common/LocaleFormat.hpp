#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "protocol/Date.hpp"

namespace ruvo {

// Dates, durations and sizes as the user's locale writes them (ICU): relative dates ("in 6
// days", "tomorrow"), dates by a skeleton of fields ("EEEjm": abbreviated weekday, hour and
// minute), durations in wide units ("1 hour, 30 minutes") and byte counts ("25 MB"). Making one
// loads the locale's data, so screens keep theirs. Use on one thread at a time.
class LocaleFormat {
 public:
  // Takes an ICU locale name ("en_US") and a time zone id ("UTC", "Europe/Berlin"); empty names
  // take the process's default locale and zone.
  explicit LocaleFormat(const std::string& locale = {}, const std::string& timeZone = {});
  ~LocaleFormat();
  LocaleFormat(const LocaleFormat&) = delete;
  LocaleFormat& operator=(const LocaleFormat&) = delete;

  // Takes a date and the current time; returns the date relative to now in named presentation
  // and wide units, by the largest calendar unit that differs, rounded to the nearest whole one
  // ("tomorrow", "in 6 days", "next week", "3 hours ago", "now").
  QString relativeDate(Date date, Date now) const;
  // Takes a date and a skeleton of date fields; returns the date in the locale's best pattern
  // for those fields, in this formatter's time zone. An unusable skeleton gives an empty text.
  QString dateWithSkeleton(Date date, const QString& skeleton) const;
  // The largest unit a duration is written in.
  enum class LargestUnit { day, week };
  // Takes a duration and its largest unit; returns its whole weeks (when asked for), days, hours,
  // minutes and seconds (the non-zero ones) in wide units ("7 days", "2 weeks", "1 hour, 30
  // minutes"); a zero duration is "0 seconds". Negative durations count as their size.
  QString duration(std::chrono::seconds duration, LargestUnit largest = LargestUnit::day) const;
  // Takes a number of bytes; returns it in decimal units with short names: bytes below 1000,
  // then kB, MB and GB with at most one decimal ("999 byte", "1.5 kB", "25 MB").
  QString byteCount(std::int64_t bytes) const;

 private:
  struct Formatters;
  std::unique_ptr<Formatters> formatters_;
};

}  // namespace ruvo
