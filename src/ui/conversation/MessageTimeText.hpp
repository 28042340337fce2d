#pragma once

#include <QString>
#include <QTimeZone>
#include <chrono>
#include <string>

#include "protocol/Date.hpp"

namespace ruvo {

class LocaleFormat;

// Takes a message's date, the reference time, a formatter and the time zone it formats in;
// returns the bubble's time stamp: the hour and minute for a message of the reference day,
// "Yesterday at " and them for one of the day before, else month, day, hour and minute, with
// the year too when it is not the reference year. Days are local days in `zone`.
QString messageTimeText(Date date, Date now, const LocaleFormat& format, const QTimeZone& zone);

// Takes the time left until a message disappears and an ICU locale name (empty: the default);
// returns its two largest non-zero units in short names ("4 min, 12 sec"); nothing left reads
// as "0 sec".
QString countdownText(std::chrono::seconds remaining, const std::string& locale = {});

}  // namespace ruvo
