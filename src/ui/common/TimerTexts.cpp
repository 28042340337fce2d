#include "ui/common/TimerTexts.hpp"

#include <QCoreApplication>
#include <chrono>

#include "ui/common/LocaleFormat.hpp"

namespace ruvo {

QString timerChoiceLabel(const TimerChoice& choice) {
  return QCoreApplication::translate("TimerTexts", choice.label);
}

QStringList timerChoiceLabels() {
  QStringList labels;
  for (const TimerChoice& choice : timerChoices) labels << timerChoiceLabel(choice);
  return labels;
}

int timerChoiceIndex(std::int64_t seconds) {
  for (std::size_t i = 0; i < timerChoices.size(); ++i) {
    if (timerChoices[i].seconds == seconds) return static_cast<int>(i);
  }
  return -1;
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
