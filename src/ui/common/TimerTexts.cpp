#include "ui/common/TimerTexts.hpp"

#include <QCoreApplication>
#include <chrono>

#include "ui/common/LocaleFormat.hpp"

namespace ruvo {

const std::vector<TimerChoice>& timerChoices() {
  static const std::vector<TimerChoice> choices{
      {0, QCoreApplication::translate("TimerTexts", "Off")},
      {30, QCoreApplication::translate("TimerTexts", "30 seconds")},
      {300, QCoreApplication::translate("TimerTexts", "5 minutes")},
      {3600, QCoreApplication::translate("TimerTexts", "1 hour")},
      {86400, QCoreApplication::translate("TimerTexts", "1 day")},
      {604800, QCoreApplication::translate("TimerTexts", "1 week")},
  };
  return choices;
}

QString disappearingTimerText(std::int64_t seconds) {
  for (const TimerChoice& choice : timerChoices()) {
    if (choice.seconds == seconds) return choice.label;
  }
  return LocaleFormat().duration(std::chrono::seconds(seconds));
}

}  // namespace ruvo
