#pragma once

#include <QString>
#include <cstdint>
#include <vector>

namespace ruvo {

// One of the disappearing-message timers the chat menus offer: its length and its label.
struct TimerChoice {
  std::int64_t seconds;
  QString label;
};

// Takes nothing; returns the six offered timers in menu order, from 0 ("Off") to one week.
const std::vector<TimerChoice>& timerChoices();

// Takes a timer in seconds; returns the label of the offered timer of that length, else the
// length in the user's locale with wide units, leaving out the zero ones ("1 minute, 30 seconds").
QString disappearingTimerText(std::int64_t seconds);

}  // namespace ruvo
