// A timer's words: the six choices by their labels, every other value written out in whole
// units from weeks down to seconds, zeros left out, nothing rounded.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace ruvo::test
