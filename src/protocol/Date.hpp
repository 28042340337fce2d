#pragma once

#include <chrono>

namespace ruvo {

// A point in time with the precision of a double, as the wire formats carry it: seconds since
// 1970-01-01 00:00:00 UTC, fractions kept.
using Date = std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<double>>;

// Takes seconds since 1970; returns that date. Never throws.
inline Date dateFromSecondsSince1970(double seconds) {
  return Date(std::chrono::duration<double>(seconds));
}

// Takes a date; returns its seconds since 1970. Never throws.
inline double secondsSince1970(Date date) { return date.time_since_epoch().count(); }

// Takes nothing; returns the current wall-clock time. Never throws.
inline Date dateNow() {
  return std::chrono::time_point_cast<std::chrono::duration<double>>(
      std::chrono::system_clock::now());
}

}  // namespace ruvo
