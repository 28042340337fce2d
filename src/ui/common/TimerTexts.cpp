#include "ui/common/TimerTexts.hpp"

#include <QCoreApplication>
#include <chrono>

#include "ui/common/LocaleFormat.hpp"

namespace ruvo {

QString timerChoiceLabel(const TimerChoice& choice) {
  return QCoreApplication::translate("TimerTexts", choice.label);
}

QString disappearingTimerText(std::int64_t seconds, const LocaleFormat& format) {
  for (const TimerChoice& choice : timerChoices) {
    if (choice.seconds == seconds) return timerChoiceLabel(choice);
  }
  return format.duration(std::chrono::seconds(seconds), LocaleFormat::LargestUnit::week);
}

QString disappearingTimerText(std::int64_t seconds) {
  thread_local const LocaleFormat format;
  return disappearingTimerText(seconds, format);
}

}  // namespace ruvo
