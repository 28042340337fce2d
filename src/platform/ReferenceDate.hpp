#pragma once

#include <chrono>

namespace ruvo::platform {

// Dates in the settings' JSON values count seconds, with fractions, from the reference date
// 2001-01-01 00:00:00 UTC (978307200 s after 1970), as the stored health books and server list
// have always done.
inline constexpr double referenceDateSecondsSince1970 = 978307200.0;

using ReferenceDatePoint =
    std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<double>>;

// Takes a date; returns its seconds since 2001-01-01 UTC. Never throws.
inline double secondsSinceReferenceDate(ReferenceDatePoint date) {
  return date.time_since_epoch().count() - referenceDateSecondsSince1970;
}

// Takes seconds since 2001-01-01 UTC; returns that date. Never throws.
inline ReferenceDatePoint dateFromReferenceSeconds(double seconds) {
  return ReferenceDatePoint(std::chrono::duration<double>(seconds + referenceDateSecondsSince1970));
}

}  // namespace ruvo::platform
