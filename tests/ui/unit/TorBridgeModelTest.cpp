// The Tor views of the network tab: the bridge section (the picker, the editor and when the route
// is re-applied), the hint for a blocked Tor, and the status row's texts. Over a messenger whose
// Tor runs on fake C functions; the route counts each re-application.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "NetworkScreenSupport.hpp"
#include "ui/common/TorStatusTexts.hpp"
#include "ui/settings/TorBlockedHintModel.hpp"
#include "ui/settings/TorBridgeModel.hpp"
#include "ui/settings/TorStatusModel.hpp"

namespace ruvo::test {
namespace {

using namespace std::chrono_literals;
using BridgeMode = TorBridges::Mode;

// Parses as it stands. The tests also wrap it in spaces, a Bridge prefix and notes, or follow it
// with a line that does not parse.
const QString kOwnLine = "obfs4 192.0.2.10:443 0123456789ABCDEF0123456789ABCDEF01234567 cert=x";

class TorBridgeModelTest : public NetworkScreenTest {
 protected:
  void SetUp() override {
    NetworkScreenTest::SetUp();
    rig.settings.setProxyMode(AppSettings::ProxyMode::builtInTor);
  }
  // Takes a picker label; chooses that row.
  void choose(TorBridgeModel& bridges, const QString& label) {
    // Rows are found by label, so the tests do not depend on their order. An unknown label gives
    // -1; the assertion then leaves only this helper, not the calling test.
    const qsizetype index = TorBridgeModel::modeNames().indexOf(label);
    ASSERT_GE(index, 0) << label.toStdString();
    bridges.setModeIndex(static_cast<int>(index));
  }
};

TEST_F(TorBridgeModelTest, ThePickerListsNeverLastAndEachRowStoresItsMode) {
  TorBridgeModel bridges(route());
  struct Case {
    const char* label;
    BridgeMode mode;
  };
  // Own bridges are missing here because that row applies nothing by itself. Automatic comes right
  // after Never, so it is a real change whatever mode the settings began with.
  for (const Case& c :
       {Case{"Always, through Snowflake", BridgeMode::snowflake},
        Case{"Always, through obfs4", BridgeMode::obfs4}, Case{"Never", BridgeMode::none},
        Case{"Automatically, if this network blocks Tor", BridgeMode::automatic}}) {
    SCOPED_TRACE(c.label);
    const int before = applies;
    choose(bridges, c.label);
    EXPECT_EQ(rig.settings.torBridges(), c.mode);
    EXPECT_EQ(bridges.explanation(), TorBridgeModel::explanation(c.mode));
    EXPECT_FALSE(bridges.showsEditor());
    EXPECT_EQ(applies, before + 1) << "every row but own bridges re-applies at once";
  }
  EXPECT_EQ(TorBridgeModel::modeNames().last(), "Never");
  EXPECT_TRUE(TorBridgeModel::explanation(BridgeMode::custom)
                  .contains("one per line, from bridges.torproject.org or from someone"));
  EXPECT_EQ(TorBridgeModel::linkTitle(), "Get bridges from bridges.torproject.org");
  EXPECT_EQ(TorBridgeModel::linkURL(), "https://bridges.torproject.org/options");
}

TEST_F(TorBridgeModelTest, TheEditorStoresOnlyTextThatParsesAndExactlyAsTyped) {
  rig.settings.setTorBridges(BridgeMode::custom);
  TorBridgeModel bridges(route());
  EXPECT_TRUE(bridges.draft().isEmpty());
  // Nothing stored: own bridges cannot run, and the section says so from the start.
  EXPECT_EQ(bridges.problem(), "Paste at least one bridge line.");

  QString tooMany;
  // Besides the notes this makes 21 lines: 11 that parse and 10 that do not. The expected answer
  // is the limit of 20, not the bad third line, so the count wins over the parse failure.
  for (int i = 0; i < 21; ++i) tooMany += (i % 2 ? "not a bridge\n" : "# note\n" + kOwnLine + "\n");
  struct Case {
    QString draft;
    const char* problem;
  };
  for (const Case& c : {Case{"", "Paste at least one bridge line."},
                        Case{"# only a note\n\n", "Paste at least one bridge line."},
                        Case{tooMany, "Use at most 20 bridges."}}) {
    SCOPED_TRACE(c.problem);
    bridges.setDraft(c.draft);
    bridges.useBridges();
    EXPECT_EQ(bridges.problem(), c.problem);
    EXPECT_TRUE(rig.settings.customBridges().empty());
    // Unchanged failing text: the button stays, and pressing it parses again.
    EXPECT_TRUE(bridges.useEnabled());
    bridges.useBridges();
    EXPECT_EQ(bridges.problem(), c.problem);
  }
  EXPECT_EQ(applies, 0);

  // Editing keeps the problem until the next press.
  const QString typed = "  # mine\n  Bridge " + kOwnLine + "  \n";
  bridges.setDraft(typed);
  // Still the text of the last case above, so the order of the cases matters here.
  EXPECT_EQ(bridges.problem(), "Use at most 20 bridges.");
  bridges.useBridges();
  EXPECT_TRUE(bridges.problem().isEmpty());
  // The note, the indents and the Bridge prefix are accepted, but what is stored is the typed text
  // itself, down to its trailing spaces, so the editor can show it again unchanged.
  EXPECT_EQ(QString::fromStdString(rig.settings.customBridges()), typed);
  // Draft and stored text now agree and parse, so there is nothing left to use.
  EXPECT_FALSE(bridges.useEnabled());
  EXPECT_EQ(applies, 1);

  // Emptying the editor and pressing leaves the stored lines.
  bridges.setDraft("");
  bridges.useBridges();
  EXPECT_EQ(bridges.problem(), "Paste at least one bridge line.");
  EXPECT_EQ(QString::fromStdString(rig.settings.customBridges()), typed);
}

TEST_F(TorBridgeModelTest, ComingBackOnScreenReplacesUnusedTextWithTheStoredLines) {
  rig.settings.setCustomBridges(kOwnLine.toStdString());
  rig.settings.setTorBridges(BridgeMode::custom);
  TorBridgeModel bridges(route());
  EXPECT_EQ(bridges.draft(), kOwnLine);
  bridges.setDraft("typed but not used");
  bridges.setShown(false);
  // Leaving custom and coming back gives the hidden section two mode changes to ignore. A shown
  // section re-applies on such a change, as the test of the blocked hint counts.
  rig.settings.setTorBridges(BridgeMode::snowflake);
  rig.settings.setTorBridges(BridgeMode::custom);
  EXPECT_EQ(applies, 0) << "not shown";
  bridges.setShown(true);
  EXPECT_EQ(bridges.draft(), kOwnLine);
  EXPECT_TRUE(bridges.problem().isEmpty());
}

// Stored lines that do not parse are shown with the reason, never dropped silently.
TEST_F(TorBridgeModelTest, StoredLinesThatDoNotParseAreShownWithTheFailingLine) {
  rig.settings.setCustomBridges(kOwnLine.toStdString() + "\nobfs4 nonsense");
  rig.settings.setTorBridges(BridgeMode::custom);
  TorBridgeModel bridges(route());
  EXPECT_EQ(bridges.draft().toStdString(), rig.settings.customBridges());
  EXPECT_TRUE(bridges.problem().startsWith("Line 2: ")) << bridges.problem().toStdString();
  // Draft and stored text are equal here too, but a failing line keeps the button on.
  EXPECT_TRUE(bridges.useEnabled());
}

// Own bridges with nothing usable: the mode is kept, nothing is applied, and the screen says why
// and, while Tor runs on its public relays, that it still does (the mode's explanation says
// "never"). Tor that already uses bridges keeps them.
TEST_F(TorBridgeModelTest, OwnBridgesWithoutAUsableLineApplyNothingAndSaySo) {
  const QString needsLine = "Paste at least one bridge line.";
  struct Case {
    const char* what;
    BridgeMode before;
    QString problem;
    std::optional<TorBridges::Route> route;
  };
  for (const Case& c :
       {Case{"Tor on its public relays", BridgeMode::none,
             needsLine + " " + TorBridgeModel::publicRelaysUntilUsed(), std::nullopt},
        Case{"Tor through obfs4", BridgeMode::obfs4, needsLine, TorBridges::Route::obfs4}}) {
    SCOPED_TRACE(c.what);
    rig.settings.setTorBridges(c.before);
    // Gives Tor the route of the earlier mode before this case's bridge section exists: none for
    // the public relays, obfs4 in the second case. The expected problem text and the last check
    // both depend on it.
    messenger->applyNetworkSettings();
    TorBridgeModel bridges(route(true));
    // Zeroed after the set-up, so that only the choice below can count.
    applies = 0;
    choose(bridges, "Always, through my own bridges");
    EXPECT_EQ(rig.settings.torBridges(), BridgeMode::custom);
    EXPECT_TRUE(bridges.showsEditor());
    EXPECT_TRUE(bridges.draft().isEmpty());
    EXPECT_EQ(bridges.problem(), c.problem);
    EXPECT_EQ(applies, 0);
    EXPECT_EQ(messenger->tor->route(), c.route) << "Tor keeps what it had";
  }
}

TEST_F(TorBridgeModelTest, TheBlockedHintShowsOnlyWhenTorMayBeBlockedWithoutBridges) {
  rig.settings.setTorBridges(BridgeMode::none);
  TorBlockedHintModel hint(route(true));
  // Not used by name below but needed: it answers the hint's change of mode with a re-application
  // of its own, the second of the two counted at the end.
  TorBridgeModel bridges(route(true));
  messenger->start();
  EXPECT_FALSE(hint.shown());
  // The 61 s pass on the rig's clock, not in real time, and are enough for mayBeBlocked() to turn
  // true.
  rig.clock.advance(61s);
  pump();
  ASSERT_TRUE(messenger->tor->mayBeBlocked());
  EXPECT_TRUE(hint.shown());
  // Storing a mode with bridges is enough to hide the hint; the test neither applies it nor lets
  // time pass. Custom does so even with no line stored.
  for (const BridgeMode mode :
       {BridgeMode::automatic, BridgeMode::snowflake, BridgeMode::obfs4, BridgeMode::custom}) {
    rig.settings.setTorBridges(mode);
    EXPECT_FALSE(hint.shown()) << TorBridges::rawValue(mode);
  }
  // After the bridge modes above, Tor is put back to no bridges and gets another 61 s, so that the
  // hint has a reason to show again.
  rig.settings.setTorBridges(BridgeMode::none);
  messenger->applyNetworkSettings();
  rig.clock.advance(61s);
  pump();
  ASSERT_TRUE(hint.shown());

  // The button applies, and so does the bridge section shown beside it.
  applies = 0;
  QSignalSpy shown(&hint, &TorBlockedHintModel::shownChanged);
  hint.trySnowflake();
  EXPECT_EQ(rig.settings.torBridges(), BridgeMode::snowflake);
  EXPECT_EQ(applies, 2);
  EXPECT_FALSE(hint.shown());
  EXPECT_GE(shown.count(), 1);
  messenger->stop();
}

TEST(TorStatusText, FollowsTheStateAndTheBridgeRoute) {
  using State = TorService::State;
  using Route = TorBridges::Route;
  struct Case {
    State state;
    std::optional<Route> route;
    const char* text;
  };
  // The route matters while Tor starts or is ready. A failure shows its own message even with
  // obfs4 set, and off names no route. The number given to ready() does not appear in the text.
  for (const Case& c : {
           Case{State::starting(0), std::nullopt, "Connecting to Tor… 0%"},
           Case{State::starting(42), Route::snowflake, "Connecting to Tor through Snowflake… 42%"},
           Case{State::ready(9050), Route::ownBridges, "Connected to Tor through your bridges"},
           Case{State::ready(9050), Route::obfs4, "Connected to Tor through obfs4"},
           Case{State::ready(9050), std::nullopt, "Connected to Tor"},
           Case{State::failed("Tor couldn't start."), Route::obfs4, "Tor couldn't start."},
           Case{State::off(), std::nullopt, "Tor is off"},
       }) {
    EXPECT_EQ(TorStatusTexts::text(c.state, c.route), c.text);
  }
}

TEST(TorStatusBlockedLine, OnlyOnceTheEscalationUsesBridges) {
  using Step = TorBridges::Escalation::Step;
  // No escalation, or one at the plain tor step, says nothing: the line is kept for the steps that
  // use bridges.
  EXPECT_TRUE(TorStatusTexts::blockedLine(std::nullopt).isEmpty());
  EXPECT_TRUE(TorStatusTexts::blockedLine(TorBridges::Escalation{Step::tor, {}}).isEmpty());
  for (const Step step : {Step::snowflake, Step::obfs4}) {
    EXPECT_EQ(TorStatusTexts::blockedLine(TorBridges::Escalation{step, {}}),
              "This network blocks Tor.");
  }
}

TEST_F(TorBridgeModelTest, TheStatusRowFollowsTheService) {
  rig.settings.setTorBridges(BridgeMode::none);
  TorStatusModel status(*messenger->tor);
  EXPECT_EQ(status.text(), "Tor is off");
  // -1 means there is no progress to show, since 0 is a valid percentage.
  EXPECT_EQ(status.percent(), -1);
  QSignalSpy changed(&status, &TorStatusModel::changed);
  messenger->start();
  rig.clock.advance(1ms);
  pump();
  EXPECT_EQ(status.text(), "Connecting to Tor… 10%");
  EXPECT_EQ(status.percent(), 10);
  EXPECT_TRUE(status.icon().isEmpty()) << "the bar stands there";
  // The fake reports 100 from here on; the service gets to see it once the clock has moved and
  // pump() has run.
  tor.progress = 100;
  rig.clock.advance(1s);
  pump();
  EXPECT_EQ(status.text(), "Connected to Tor");
  EXPECT_FALSE(status.icon().isEmpty());
  EXPECT_GE(changed.count(), 2);
  messenger->stop();
}

}  // namespace
}  // namespace ruvo::test
