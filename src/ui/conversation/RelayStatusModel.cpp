/*
 * Keeps the relay counts as a cached pair and works out the dot's colour and the status line from
 * it, while Tor's texts, icon and percentage are read from the messenger at each call. Signals
 * from the relay pool, the settings and the Tor service are turned into the three change signals
 * that make bindings read again. Messenger and router are held weakly, so after either is gone the
 * getters fall back to neutral values and the actions do nothing.
 */
#include "ui/conversation/RelayStatusModel.hpp"

#include "messenger/AppSettings.hpp"
#include "messenger/Messenger.hpp"
#include "relay/RelayPool.hpp"
#include "ui/common/AppContext.hpp"
#include "ui/common/Router.hpp"
#include "ui/common/TorStatusTexts.hpp"

namespace ruvo {

RelayStatusModel::RelayStatusModel(QObject* parent)
    : RelayStatusModel(*AppContext::current()->messenger(), *AppContext::current()->router(),
                       parent) {}

RelayStatusModel::RelayStatusModel(Messenger& messenger, Router& router, QObject* parent)
    : QObject(parent), messenger_(&messenger), router_(&router) {
  // The pool's signal goes through `readRelays`, which filters it; the Tor signals below are
  // passed on directly, since nothing about Tor is cached here.
  connect(messenger.relays.get(), &RelayPool::connectionStatesChanged, this,
          &RelayStatusModel::readRelays);
  connect(&messenger.settings, &AppSettings::changed, this, [this](AppSettings::Key key) {
    if (key == AppSettings::Key::proxyMode) emit torChanged();
    if (key == AppSettings::Key::relays) emit relayURLsChanged();
  });
  connect(messenger.tor.get(), &TorService::stateChanged, this, &RelayStatusModel::torChanged);
  connect(messenger.tor.get(), &TorService::routeChanged, this, &RelayStatusModel::torChanged);
  // The first read fills the counts for a pool that connected before this object existed.
  readRelays();
}

void RelayStatusModel::readRelays() {
  if (!messenger_) return;
  const int connected = messenger_->relays->connectedCount();
  const int total = static_cast<int>(messenger_->relays->connectionStates().size());
  // A relay can change state and leave both counts as they were; nothing is announced then.
  if (connected == connected_ && total == total_) return;
  connected_ = connected;
  total_ = total;
  emit relaysChanged();
}

QStringList RelayStatusModel::relayURLs() const {
  QStringList urls;
  if (messenger_) {
    for (const std::string& url : messenger_->settings.relays())
      urls << QString::fromStdString(url);
  }
  return urls;
}

void RelayStatusModel::showRelayInfo(const QString& url) {
  if (router_) router_->showServerInfo(url, Router::ServerKind::Relay);
}

QColor RelayStatusModel::dotColor() const {
  // One connected relay is enough for green: 1 of 5 is green, 0 of 5 orange and 0 of 0 gray.
  if (connected_ >= 1) return green;
  return total_ >= 1 ? orange : gray;
}

QString RelayStatusModel::statusText() const {
  if (total_ == 0) return tr("No relays in use");
  return tr("%1 of %2 relays connected").arg(connected_).arg(total_);
}

bool RelayStatusModel::showsTor() const {
  return messenger_ && messenger_->settings.proxyMode() == AppSettings::ProxyMode::builtInTor;
}

QString RelayStatusModel::torStatusText(const TorService::State& state) {
  return TorStatusTexts::text(state, std::nullopt);
}

QString RelayStatusModel::torText() const {
  return messenger_ ? TorStatusTexts::text(messenger_->tor->state(), messenger_->tor->route())
                    : QString();
}

QString RelayStatusModel::torIcon() const {
  return messenger_ ? TorStatusTexts::icon(messenger_->tor->state()) : QString();
}

QColor RelayStatusModel::torIconColor() const {
  return messenger_ ? TorStatusTexts::iconColor(messenger_->tor->state()) : gray;
}

int RelayStatusModel::torPercent() const {
  return messenger_ ? TorStatusTexts::percent(messenger_->tor->state()) : -1;
}

void RelayStatusModel::openTorSettings() {
  if (!router_) return;
  // The tab is chosen before the settings are shown, so they don't open on another one first.
  router_->setSettingsTab(Router::SettingsTab::Network);
  router_->showSettings();
}

}  // namespace ruvo
