#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace ruvo {

class LocaleFormat;

// The disappearing-message timers a chat offers, in menu order, and how a timer reads at the
// end of a chat's subtitle.
struct TimerChoice {
  std::int64_t seconds;
  const char* label;  // untranslated; see timerChoiceLabel
};

inline constexpr std::array<TimerChoice, 6> timerChoices{{
    {0, QT_TRANSLATE_NOOP("TimerTexts", "Off")},
    {30, QT_TRANSLATE_NOOP("TimerTexts", "30 seconds")},
    {300, QT_TRANSLATE_NOOP("TimerTexts", "5 minutes")},
    {3600, QT_TRANSLATE_NOOP("TimerTexts", "1 hour")},
    {86400, QT_TRANSLATE_NOOP("TimerTexts", "1 day")},
    {604800, QT_TRANSLATE_NOOP("TimerTexts", "1 week")},
}};

// Takes a choice; returns its label in the user's language.
QString timerChoiceLabel(const TimerChoice& choice);
// Takes nothing; returns every choice's label, in menu order.
QStringList timerChoiceLabels();
// Takes a timer in seconds; returns the index of the choice with exactly those seconds, -1 for
// none.
int timerChoiceIndex(std::int64_t seconds);

// A timer menu: its entries' labels and seconds in order, and the entry shown as chosen.
struct TimerMenu {
  QStringList labels;
  std::vector<std::int64_t> seconds;
  int selected = 0;
};
// Takes a chat's timer (none: off); returns its menu: the six choices, and for a timer that is
// none of them one more entry, in its place by length, named by its text ("2 hours") and shown
// as chosen, so the menu never checks a timer the chat does not have.
TimerMenu timerMenu(std::optional<std::int64_t> timer);

// Takes a timer in seconds and the locale's formats; returns the label of the choice with
// exactly those seconds, else every non-zero unit from weeks down to seconds in wide words
// ("1 minute, 30 seconds", "2 weeks"), without rounding.
QString disappearingTimerText(std::int64_t seconds, const LocaleFormat& format);
// As above in the user's locale (a formatter kept per thread).
QString disappearingTimerText(std::int64_t seconds);

}  // namespace ruvo
