/*
 * Turns disappearing-message timers into labels and menu entries from the one table timerChoices.
 * The lookups want an exact match in seconds; a timer that matches no choice is spelled out
 * through LocaleFormat instead, and timerMenu slots it in among the fixed choices by length.
 */
#include "ui/common/TimerTexts.hpp"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>

#include "ui/common/LocaleFormat.hpp"

namespace ruvo {

QString timerChoiceLabel(const TimerChoice& choice) {
  // Translated at each call, since the table holds only source strings marked for the context
  // TimerTexts.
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

TimerMenu timerMenu(std::optional<std::int64_t> timer) {
  const std::int64_t current = timer.value_or(0);
  TimerMenu menu;
  for (const TimerChoice& choice : timerChoices) {
    menu.labels << timerChoiceLabel(choice);
    menu.seconds.push_back(choice.seconds);
  }
  if (timerChoiceIndex(current) < 0) {
    // For 7200 seconds upper_bound stops at 86400, so index is 4 and the entry lands between 1
    // hour and 1 day. The index is taken first because inserting into seconds invalidates place.
    const auto place = std::upper_bound(menu.seconds.begin(), menu.seconds.end(), current);
    const auto index = static_cast<qsizetype>(place - menu.seconds.begin());
    menu.labels.insert(index, disappearingTimerText(current));
    menu.seconds.insert(place, current);
  }
  menu.selected = static_cast<int>(std::find(menu.seconds.begin(), menu.seconds.end(), current) -
                                   menu.seconds.begin());
  return menu;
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
