// The connection privacy comparison: three fixed rows whatever is chosen, the chosen one tinted,
// each level's colour and bars, and the direct row saying lookups are encrypted only when they are.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

#include "messenger/SettingsTestSupport.hpp"
#include "platform/VirtualClock.hpp"
#include "ui/settings/ConnectionComparisonModel.hpp"

namespace ruvo::test {
namespace {

namespace Comparison = ConnectionSecurityComparison;
using Role = ConnectionComparisonModel::Role;
using ProxyMode = AppSettings::ProxyMode;

// Each test gets its own AppSettings over scratch defaults and a virtual clock, so nothing chosen
// in one test carries into the next. The tests change the settings and then read the model back
// through its roles, as a view would.
class ConnectionComparisonModelTest : public ::testing::Test {
 protected:
  QVariant at(const ConnectionComparisonModel& model, int row, Role role) {
    return model.data(model.index(row), role);
  }
  // Gives one flag per row, so comparing the result also checks the row count: three rows with the
  // second chosen give {false, true, false}.
  std::vector<bool> tinted(const ConnectionComparisonModel& model) {
    std::vector<bool> rows;
    for (int row = 0; row < model.rowCount(); ++row) {
      rows.push_back(at(model, row, Role::SelectedRole).toBool());
    }
    return rows;
  }

  platform::VirtualClock clock;
  ScratchDefaults scratch;
  // Declared after the clock and the scratch defaults because it is built from both, and members
  // are initialised in the order they are declared.
  AppSettings settings{scratch.defaults, clock};
};

TEST_F(ConnectionComparisonModelTest, RowsKeepTheirOrderAndOnlyTheChosenOneIsTinted) {
  ConnectionComparisonModel model(settings);
  // Watches the model's signals and indexes during every change below; Fatal stops the run at the
  // first broken model rule.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  struct Case {
    ProxyMode mode;
    std::vector<bool> tinted;
  };
  // One model lives through all the cases, so each step must tint the new row and also clear the
  // one before: SOCKS then Tor goes from {false, true, false} to {false, false, true}.
  for (const Case& c : {Case{ProxyMode::customSOCKS, {false, true, false}},
                        Case{ProxyMode::builtInTor, {false, false, true}},
                        Case{ProxyMode::direct, {true, false, false}}}) {
    settings.setProxyMode(c.mode);
    EXPECT_EQ(tinted(model), c.tinted) << AppSettings::rawValue(c.mode);
    // Names are read again after each change, so a model that moved the chosen row to the top
    // would fail here.
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row) {
      names << at(model, row, Role::NameRole).toString();
    }
    EXPECT_EQ(names, (QStringList{"Directly", "SOCKS proxy", "Built-in Tor"}));
  }
}

TEST_F(ConnectionComparisonModelTest, EachRowShowsItsLevelInItsColour) {
  ConnectionComparisonModel model(settings);
  struct Case {
    int row;
    const char* rating;
    int bars;
    QColor color;
  };
  for (const Case& c : {Case{0, "Basic", 1, Comparison::orange},
                        Case{1, "Depends on the proxy", 2, Comparison::yellow},
                        Case{2, "Strongest", 3, Comparison::green}}) {
    SCOPED_TRACE(c.rating);
    EXPECT_EQ(at(model, c.row, Role::RatingRole).toString(), c.rating);
    EXPECT_EQ(at(model, c.row, Role::FilledBarsRole).toInt(), c.bars);
    EXPECT_EQ(at(model, c.row, Role::LevelColorRole).value<QColor>(), c.color);
    EXPECT_EQ(at(model, c.row, Role::MeterNameRole).toString(),
              QString("Privacy level %1 of 3").arg(c.bars));
  }
}

TEST(SecurityMeter, LevelsOutsideOneToThree) {
  struct Case {
    int level;
    int bars;
    QColor color;
  };
  // The bars are held within 0 to 3, so -1 gives 0 and 9 gives 3, while the colour of each of
  // these levels is orange, the same as level 1.
  for (const Case& c : {Case{0, 0, Comparison::orange}, Case{-1, 0, Comparison::orange},
                        Case{4, 3, Comparison::orange}, Case{9, 3, Comparison::orange}}) {
    EXPECT_EQ(Comparison::filledBars(c.level), c.bars) << c.level;
    EXPECT_EQ(Comparison::levelColor(c.level), c.color) << c.level;
  }
}

// The direct row claimed encrypted lookups even with encrypted DNS off.
TEST_F(ConnectionComparisonModelTest, TheDirectRowSaysLookupsAreEncryptedOnlyWhenTheyAre) {
  ConnectionComparisonModel model(settings);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  // Reads the text anew on each call, so the one model has to follow every setDnsMode below.
  const auto detail = [&] { return at(model, 0, Role::DetailRole).toString(); };
  EXPECT_TRUE(detail().endsWith("(lookups are encrypted).")) << "the default is Cloudflare";
  settings.setDnsMode(AppSettings::DNSMode::off);
  EXPECT_TRUE(detail().endsWith("and, in plain DNS, their names.")) << detail().toStdString();
  // The test sets no URL for the custom mode, and the row must still not speak of plain DNS.
  settings.setDnsMode(AppSettings::DNSMode::custom);
  EXPECT_TRUE(detail().endsWith("(lookups are encrypted).")) << "an unusable URL fails closed";
}

TEST_F(ConnectionComparisonModelTest, AChosenModeThatNoRowHasTintsNothing) {
  // The second argument supplies the rows. Taking the last one off leaves the Tor mode without a
  // row while the settings can still choose it.
  ConnectionComparisonModel model(settings, [](bool plain) {
    std::vector<Comparison::Option> rows = Comparison::standardOptions(plain);
    rows.pop_back();
    return rows;
  });
  settings.setProxyMode(ProxyMode::builtInTor);
  // Two flags, both false: the tint must not fall back to a neighbouring row when the chosen mode
  // is missing.
  EXPECT_EQ(tinted(model), (std::vector<bool>{false, false}));
}

}  // namespace
}  // namespace ruvo::test
