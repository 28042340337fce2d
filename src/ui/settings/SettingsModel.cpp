/*
 * Connects the settings window to the app lock and the router: their signals are passed on, and
 * the tab is read from and written to the router, so no copy here can go stale. It also works out
 * where the window opens.
 */
#include "ui/settings/SettingsModel.hpp"

#include <algorithm>
#include <cmath>

#include "store/AppLock.hpp"
#include "ui/common/AppContext.hpp"

namespace ruvo {

SettingsModel::SettingsModel(QObject* parent)
    : SettingsModel(*AppContext::current()->appLock(), *AppContext::current()->router(), parent) {}

SettingsModel::SettingsModel(AppLock& lock, Router& router, QObject* parent)
    : QObject(parent), lock_(&lock), router_(&router) {
  connect(&lock, &AppLock::isLockedChanged, this, &SettingsModel::lockedChanged);
  connect(&router, &Router::settingsTabChanged, this, &SettingsModel::tabChanged);
}

bool SettingsModel::locked() const { return lock_ && lock_->isLocked(); }

Router::SettingsTab SettingsModel::tab() const {
  return router_ ? router_->settingsTab() : Router::SettingsTab::Profile;
}

void SettingsModel::setTab(Router::SettingsTab tab) {
  if (router_) router_->setSettingsTab(tab);
}

void SettingsModel::setTabIndex(int index) {
  // Accepts only indices from Profile to Privacy, so a tab added outside that range needs new
  // bounds here.
  if (index < static_cast<int>(Router::SettingsTab::Profile) ||
      index > static_cast<int>(Router::SettingsTab::Privacy)) {
    return;
  }
  setTab(static_cast<Router::SettingsTab>(index));
}

QString SettingsModel::lockedTitle() { return QStringLiteral("Ruvo is locked"); }

QString SettingsModel::lockedLine() {
  return QStringLiteral("Unlock Ruvo in its main window to change settings.");
}

// Centres the window over its owner, or over the available area if the owner is empty, then moves
// it inside that area.
QPointF SettingsModel::placement(const QRectF& owner, const QSizeF& size, const QRectF& available) {
  const QRectF over = owner.isEmpty() ? available : owner;
  QPointF spot(over.center().x() - size.width() / 2, over.center().y() - size.height() / 2);
  const double right = available.right() - size.width();
  const double bottom = available.bottom() - size.height();
  const double top = available.top() + frameAllowance;
  // With an area from 0 to 1000, a width of 400 and an owner centred at 900, x is 700 and becomes
  // 600. The left edge is applied last, so it wins when the window is too wide.
  spot.setX(std::max(std::min(spot.x(), right), available.left()));
  spot.setY(std::max(std::min(spot.y(), bottom), top));
  return QPointF(std::round(spot.x()), std::round(spot.y()));
}

}  // namespace ruvo
