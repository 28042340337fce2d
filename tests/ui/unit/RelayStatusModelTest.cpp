// The status under the chat list: the relays in use and how many are connected, over the
// messenger's own pool on in-process relays, and the Tor row while the route is the built-in Tor.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "messenger/MessengerTestSupport.hpp"
#include "relay/RelayPool.hpp"
#include "ui/common/Icons.hpp"
#include "ui/common/Router.hpp"
#include "ui/conversation/RelayStatusModel.hpp"

namespace ruvo::test {
namespace {

class RelayStatusModelTest : public MessengerFixture {
 protected:
  // The pool belongs to the fixture's messenger, which the status model also watches, so a change
  // made through this reference shows in the model under test.
  RelayPool& pool() { return *messenger->relays; }
  // Takes relay URLs; makes the pool listen on them directly.
  void listenOn(const std::vector<std::string>& relays) {
    // The route is made direct before the listeners are applied: as the end of the counting test
    // shows, an offline route leaves no relay in use, whatever the listeners name.
    pool().setProxy(ProxySetting::direct());
    // The assignment replaces the whole list with one listener that carries all the URLs. The
    // status counts relays and not listeners, so five URLs here give a total of 5.
    pool().listeners = {listener("l1", {1}, relays, "shared")};
    pool().apply();
    pump();
  }
  Router router;
};

TEST_F(RelayStatusModelTest, CountsTheConnectedRelaysOfThoseInUse) {
  RelayStatusModel status(*messenger, router);
  EXPECT_EQ(status.statusText(), "No relays in use");
  EXPECT_EQ(status.dotColor(), RelayStatusModel::gray);

  std::vector<std::string> relays;
  for (int i = 1; i <= 5; ++i) relays.push_back("wss://relay" + std::to_string(i) + ".example");
  listenOn(relays);
  EXPECT_EQ(status.statusText(), "0 of 5 relays connected");
  EXPECT_EQ(status.dotColor(), RelayStatusModel::orange);

  // One accepted socket out of five turns the dot from orange to green: green means at least one
  // connection, not all of them. Index 2 is the third socket opened, and at() throws if there are
  // fewer.
  FakeNetwork::accept(*rig.network.sockets.at(2));
  EXPECT_EQ(status.statusText(), "1 of 5 relays connected");
  EXPECT_EQ(status.dotColor(), RelayStatusModel::green);
  EXPECT_EQ(status.connected(), 1);
  EXPECT_EQ(status.total(), 5);

  // The listener keeps its five relays and only the route goes. The text must fall back to the one
  // for no relays, not to "0 of 5".
  pool().setProxy(ProxySetting::offline());
  EXPECT_EQ(status.statusText(), "No relays in use");
  EXPECT_EQ(status.dotColor(), RelayStatusModel::gray);
}

TEST_F(RelayStatusModelTest, TheTorRowComesAndGoesWithTheRouteAndOpensTheNetworkSettings) {
  RelayStatusModel status(*messenger, router);
  // Attached before the first change of mode, so the count of 2 at the end is one signal for the
  // row's coming and one for its going.
  QSignalSpy tor(&status, &RelayStatusModel::torChanged);
  EXPECT_FALSE(status.showsTor());
  rig.settings.setProxyMode(AppSettings::ProxyMode::builtInTor);
  EXPECT_TRUE(status.showsTor());
  EXPECT_EQ(status.torText(), "Tor is off");
  EXPECT_EQ(status.torIcon(), iconName(u"circle"));
  // With Tor off there is no progress to show, and -1 says so; 0 would read as a start that has
  // got nowhere yet.
  EXPECT_EQ(status.torPercent(), -1);
  rig.settings.setProxyMode(AppSettings::ProxyMode::direct);
  EXPECT_FALSE(status.showsTor());
  EXPECT_EQ(tor.count(), 2);

  QSignalSpy shown(&router, &Router::settingsWindowRequested);
  // Starts from another tab, so that Network below can only come from openTorSettings().
  router.setSettingsTab(Router::SettingsTab::Privacy);
  status.openTorSettings();
  EXPECT_EQ(router.settingsTab(), Router::SettingsTab::Network);
  EXPECT_EQ(shown.count(), 1);
  // The tab is Network by now and setting it again notifies nobody, so the window has to be asked
  // for by its own signal on each call.
  status.openTorSettings();
  EXPECT_EQ(shown.count(), 2) << "also when the tab is network already";
}

TEST(RelayStatusTorText, FollowsTorsState) {
  using State = TorService::State;
  // The starting state carries its percentage into the text, while a failure's own message is
  // passed through unchanged.
  EXPECT_EQ(RelayStatusModel::torStatusText(State::starting(42)), "Connecting to Tor… 42%");
  EXPECT_EQ(RelayStatusModel::torStatusText(State::ready(9050)), "Connected to Tor");
  EXPECT_EQ(RelayStatusModel::torStatusText(State::failed("Tor couldn't start.")),
            "Tor couldn't start.");
  EXPECT_EQ(RelayStatusModel::torStatusText(State::off()), "Tor is off");
}

}  // namespace
}  // namespace ruvo::test
