// A timer's words: the six choices by their labels, every other value written out in whole
// units from weeks down to seconds, zeros left out, nothing rounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "ui/common/LocaleFormat.hpp"
#include "ui/common/TimerTexts.hpp"

namespace ruvo::test {
namespace {

TEST(TimerTexts, ChoicesReadAsTheirLabelsAndOtherValuesAreWrittenOut) {
  const LocaleFormat english("en_US", "UTC");
  struct Case {
    std::int64_t seconds;
    const char* text;
  };
  const std::vector<Case> cases = {
      {0, "Off"},
      {30, "30 seconds"},
      {86400, "1 day"},
      {604800, "1 week"},
      {90, "1 minute, 30 seconds"},
      {120, "2 minutes"},
      {3660, "1 hour, 1 minute"},
      {7200, "2 hours"},
      {1209600, "2 weeks"},
      {694861, "1 week, 1 day, 1 hour, 1 minute, 1 second"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(disappearingTimerText(c.seconds, english).toStdString(), c.text) << c.seconds;
  }
  // Other languages take their own words; the choices' labels are the app's texts.
  const LocaleFormat german("de_DE", "UTC");
  EXPECT_EQ(disappearingTimerText(90, german).toStdString(), "1 Minute, 30 Sekunden");
  EXPECT_EQ(disappearingTimerText(1209600, german).toStdString(), "2 Wochen");
}

TEST(TimerTexts, AMenuHoldsAnOddTimerInItsPlaceAndChecksOnlyTheTimerThereIs) {
  struct Case {
    std::optional<std::int64_t> timer;
    int entries;
    int selected;
    const char* selectedLabel;
  };
  const std::vector<Case> cases = {
      // clang-format off
      {std::nullopt, 6, 0, "Off"},
      {0, 6, 0, "Off"},
      {3600, 6, 3, "1 hour"},
      {10, 7, 1, "10 seconds"},
      {7200, 7, 4, "2 hours"},
      {1209600, 7, 6, "2 weeks"},
      // clang-format on
  };
  for (const Case& c : cases) {
    const TimerMenu menu = timerMenu(c.timer);
    ASSERT_EQ(menu.labels.size(), c.entries) << c.timer.value_or(-1);
    ASSERT_EQ(menu.seconds.size(), static_cast<std::size_t>(c.entries));
    EXPECT_TRUE(std::is_sorted(menu.seconds.begin(), menu.seconds.end()));
    EXPECT_EQ(menu.selected, c.selected);
    EXPECT_EQ(menu.labels.at(menu.selected).toStdString(), c.selectedLabel);
  }
}

}  // namespace
}  // namespace ruvo::test
