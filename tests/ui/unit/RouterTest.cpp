// Navigation state: each property notifies only when its value changes; the sidebar toggle always.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "ui/common/Router.hpp"

namespace ruvo::test {
namespace {

TEST(Router, StartsWithNothingSelectedOnTheProfileTab) {
  Router router;
  // Nothing selected is an empty optional and not a null id, so callers can test for it directly.
  EXPECT_FALSE(router.selectedContact());
  EXPECT_FALSE(router.pendingInviteLink());
  EXPECT_EQ(router.settingsTab(), Router::SettingsTab::Profile);
  EXPECT_FALSE(router.sidebarHidden());
}

TEST(Router, SettersNotifyOnlyOnChange) {
  Router router;
  // The spies are attached before the first setter, so the counts below cover every change in this
  // test.
  QSignalSpy selection(&router, &Router::selectedContactChanged);
  QSignalSpy link(&router, &Router::pendingInviteLinkChanged);
  QSignalSpy tab(&router, &Router::settingsTabChanged);
  const QUuid a = QUuid::createUuid();
  const QUuid b = QUuid::createUuid();

  router.setSelectedContact(a);
  router.setSelectedContact(a);
  EXPECT_EQ(selection.count(), 1);
  router.setSelectedContact(b);
  router.setSelectedContact(std::nullopt);
  router.setSelectedContact(std::nullopt);
  // Five calls, three changes: to a, to b and to nothing. Setting a twice and clearing twice add
  // no signal.
  EXPECT_EQ(selection.count(), 3);

  router.setPendingInviteLink(QStringLiteral("ruvo://invite#x"));
  router.setPendingInviteLink(QStringLiteral("ruvo://invite#x"));
  router.setPendingInviteLink(std::nullopt);
  router.setPendingInviteLink(std::nullopt);
  // One signal for the link's arrival and one for its clearing; each repeat is silent.
  EXPECT_EQ(link.count(), 2);

  router.setSettingsTab(Router::SettingsTab::Network);
  // The router starts on the profile tab, so only the first of these two calls is a change.
  router.setSettingsTab(Router::SettingsTab::Network);
  EXPECT_EQ(tab.count(), 1);
}

TEST(Router, ToggleSidebarAlwaysNotifies) {
  Router router;
  QSignalSpy hidden(&router, &Router::sidebarHiddenChanged);
  router.toggleSidebar();
  router.toggleSidebar();
  // Two toggles end where they began, yet both were told: each one flips the value, so each is a
  // change.
  EXPECT_FALSE(router.sidebarHidden());
  EXPECT_EQ(hidden.count(), 2);
  // The setter, unlike the toggle, can be given the value already there, and then says nothing.
  router.setSidebarHidden(false);
  EXPECT_EQ(hidden.count(), 2);
}

TEST(Router, AnUpdateCheckIsAskedForOnlyWhileTheAppCanMakeOne) {
  Router router;
  QSignalSpy asked(&router, &Router::updateCheckRequested);
  QSignalSpy can(&router, &Router::canCheckForUpdatesChanged);
  // The router can't check until it is told so, and the request is dropped, not kept for later:
  // the count is still only 1 after the real request below.
  router.checkForUpdates();  // a build without a feed
  EXPECT_EQ(asked.count(), 0);
  router.setCanCheckForUpdates(true);
  router.setCanCheckForUpdates(true);
  EXPECT_EQ(can.count(), 1);
  router.checkForUpdates();
  EXPECT_EQ(asked.count(), 1);
  router.setCanCheckForUpdates(false);  // a check is running
  router.checkForUpdates();
  EXPECT_EQ(asked.count(), 1);
}

TEST(Router, ABuildWithoutAFeedSaysWhereItsUpdatesComeFrom) {
  Router router;
  QSignalSpy changed(&router, &Router::checksForUpdatesChanged);
  EXPECT_FALSE(router.checksForUpdates());
  EXPECT_EQ(router.updatesNote(), "Updates to Ruvo come from your package manager.");
  // This flag is apart from the one for being able to check right now. It decides whether the note
  // about the package manager is shown at all.
  router.setChecksForUpdates(true);
  router.setChecksForUpdates(true);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(router.updatesNote(), "");
}

}  // namespace
}  // namespace ruvo::test
