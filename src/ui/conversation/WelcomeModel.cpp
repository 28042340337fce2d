/*
 * Stores the chosen route and applies it before announcing the end, while the maximum card only
 * turns the page and leaves the storing to useTor().
 */
#include "ui/conversation/WelcomeModel.hpp"

#include "messenger/AppSettings.hpp"
#include "messenger/Messenger.hpp"
#include "ui/common/AppContext.hpp"

namespace ruvo {

WelcomeModel::WelcomeModel(QObject* parent) : QObject(parent) {
  // With no current context the pointer stays null, and both storing paths then return without
  // emitting finished().
  if (AppContext* context = AppContext::current()) messenger_ = context->messenger();
}

WelcomeModel::WelcomeModel(Messenger& messenger, QObject* parent)
    : QObject(parent), messenger_(&messenger) {}

void WelcomeModel::pick(bool maximum) {
  if (maximum) {
    setPage(Page::Danger);
    return;
  }
  if (!messenger_) return;
  AppSettings& settings = messenger_->settings;
  // The bridge setting is left as stored; only useTor() writes it.
  settings.setProxyMode(AppSettings::ProxyMode::direct);
  settings.setHasChosenPrivacy(true);
  messenger_->applyNetworkSettings();
  emit finished();
}

void WelcomeModel::useTor(bool disguiseEveryConnection) {
  if (!messenger_) return;
  AppSettings& settings = messenger_->settings;
  // All three are written before the route is applied, so it is applied once, as chosen.
  settings.setProxyMode(AppSettings::ProxyMode::builtInTor);
  // True stores snowflake, false stores automatic; the route is the built-in Tor in both cases.
  settings.setTorBridges(disguiseEveryConnection ? TorBridges::Mode::snowflake
                                                 : TorBridges::Mode::automatic);
  settings.setHasChosenPrivacy(true);
  messenger_->applyNetworkSettings();
  emit finished();
}

void WelcomeModel::back() { setPage(Page::Choices); }

void WelcomeModel::setPage(Page page) {
  // Calling back() while the choices are showing emits nothing.
  if (page_ == page) return;
  page_ = page;
  emit pageChanged();
}

}  // namespace ruvo
