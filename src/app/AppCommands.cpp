/*
 * Passes menu commands on to the app's router, lock and updater. Titles and enabled states are
 * computed from those objects at each read and never stored here, so the one shared `changed`
 * signal has to be wired to every source they depend on. Each action checks its own enabled state
 * again, so a call that comes while it is disabled does nothing.
 */
#include "app/AppCommands.hpp"

#include "app/RuvoApp.hpp"
#include "store/AppLock.hpp"
#include "ui/common/Router.hpp"

namespace ruvo {

// A RuvoApp must already be current, since the pointer is dereferenced here.
AppCommands::AppCommands(QObject* parent) : AppCommands(*RuvoApp::current(), parent) {}

AppCommands::AppCommands(RuvoApp& app, QObject* parent) : QObject(parent), app_(&app) {
  connect(&app.router(), &Router::sidebarHiddenChanged, this, &AppCommands::changed);
  connect(&app.startup(), &Startup::messengerChanged, this, &AppCommands::changed);
  connect(&app.appLock(), &AppLock::isLockedChanged, this, &AppCommands::changed);
  connect(&app.appLock(), &AppLock::hasPassphraseChanged, this, &AppCommands::changed);
  connect(&app.updater(), &Updater::canCheckForUpdatesChanged, this, &AppCommands::changed);
}

QString AppCommands::sidebarTitle() const {
  return app_->router().sidebarHidden() ? QStringLiteral("Show Sidebar")
                                        : QStringLiteral("Hide Sidebar");
}

bool AppCommands::sidebarEnabled() const {
  return app_->startup().hasMessenger() && !app_->appLock().isLocked();
}

// Being locked does not by itself turn this off.
bool AppCommands::lockEnabled() const {
  return app_->appLock().hasPassphrase() && app_->startup().hasMessenger();
}

bool AppCommands::checkEnabled() const { return app_->updater().canCheckForUpdates(); }

bool AppCommands::settingsAvailable() const { return app_->startup().hasMessenger(); }

void AppCommands::toggleSidebar() {
  if (sidebarEnabled()) app_->router().toggleSidebar();
}

void AppCommands::lock() {
  if (lockEnabled()) app_->appLock().lock();
}

void AppCommands::checkForUpdates() {
  if (checkEnabled()) app_->updater().checkForUpdates();
}

}  // namespace ruvo
