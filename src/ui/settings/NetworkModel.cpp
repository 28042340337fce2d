/*
 * Maps the network tab's pickers and fields to the shared settings and back. A setter only writes
 * to the settings; their change signal then reaches settingChanged(), which notifies the matching
 * properties and, for connection settings, re-applies the route while the tab is shown. Pickers
 * work by position, so each order array must line up with its list of names. Nothing is cached
 * here but the shown flag, so getters reflect what is stored.
 */
#include "ui/settings/NetworkModel.hpp"

#include <QLocale>
#include <algorithm>
#include <iterator>

#include "ui/common/DesktopTexts.hpp"

namespace ruvo {

namespace {

using ProxyMode = AppSettings::ProxyMode;
using DNSMode = AppSettings::DNSMode;

// The picker's order, which is not the order of the modes.
constexpr std::array<ProxyMode, 3> routeOrder = {ProxyMode::direct, ProxyMode::customSOCKS,
                                                 ProxyMode::builtInTor};
// Same order as dnsNames(): index 2 is Quad9 in both. A new mode needs an entry in each, at the
// same place.
constexpr std::array<DNSMode, 4> dnsOrder = {DNSMode::off, DNSMode::cloudflare, DNSMode::quad9,
                                             DNSMode::custom};

// Gives the value's position in the order, or -1 when it is missing, which a picker shows as no
// selection.
template <typename T, std::size_t N>
int indexOf(const std::array<T, N>& order, T value) {
  const auto found = std::find(order.begin(), order.end(), value);
  return found == order.end() ? -1 : static_cast<int>(std::distance(order.begin(), found));
}

// The port is shown and read as a whole number in the user's locale, without digit grouping.
QLocale portLocale() {
  QLocale locale;
  // With a locale that groups by comma, 9050 is shown as "9050" rather than "9,050", and a typed
  // "9,050" is refused instead of being read as a number.
  locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
  return locale;
}

}  // namespace

NetworkModel::NetworkModel(QObject* parent) : NetworkModel(NetworkRoute::ofContext(), parent) {}

NetworkModel::NetworkModel(NetworkRoute route, QObject* parent)
    : QObject(parent), route_(std::move(route)) {
  // Connects through the member, since the parameter has been moved from by now.
  connect(route_.settings, &AppSettings::changed, this, &NetworkModel::settingChanged);
}

void NetworkModel::settingChanged(AppSettings::Key key) {
  using Key = AppSettings::Key;
  // A case that ends in break goes on to the re-apply below the switch; one that ends in return
  // skips it. A new key that affects connections must therefore break.
  switch (key) {
    case Key::proxyMode:
      emit routeChanged();
      break;
    case Key::dnsMode:
    case Key::customDNSURL:
      emit dnsChanged();
      break;
    case Key::socksHost:
    case Key::socksPort:
      emit socksChanged();
      break;
    case Key::retentionDays:
    case Key::sendReceipts:
    case Key::delayAutomaticReplies:
      emit metadataChanged();
      return;
    default:
      return;
  }
  // The route and how it resolves and reaches the proxy: re-applied once per change, while shown.
  if (shown_ && route_.apply) route_.apply();
}

// Only records and announces the flag; no re-apply runs from here.
void NetworkModel::setShown(bool shown) {
  if (shown == shown_) return;
  shown_ = shown;
  emit shownChanged();
}

QStringList NetworkModel::routeNames() {
  return {tr("Directly"), tr("Through a SOCKS proxy"), tr("Through built-in Tor")};
}

int NetworkModel::routeIndex() const {
  return route_.settings ? indexOf(routeOrder, route_.settings->proxyMode()) : -1;
}

void NetworkModel::setRouteIndex(int index) {
  // Drops -1, which a picker without a selection can pass, and anything past the end. Index 1
  // stores customSOCKS.
  if (!route_.settings || index < 0 || index >= static_cast<int>(routeOrder.size())) return;
  route_.settings->setProxyMode(routeOrder[static_cast<std::size_t>(index)]);
}

bool NetworkModel::showsDirect() const {
  return route_.settings && route_.settings->proxyMode() == ProxyMode::direct;
}

bool NetworkModel::showsSocks() const {
  return route_.settings && route_.settings->proxyMode() == ProxyMode::customSOCKS;
}

bool NetworkModel::showsTor() const {
  return route_.settings && route_.settings->proxyMode() == ProxyMode::builtInTor;
}

QStringList NetworkModel::dnsNames() {
  return {tr("Off"), tr("Cloudflare (1.1.1.1)"), tr("Quad9 (9.9.9.9)"), tr("Custom…")};
}

int NetworkModel::dnsIndex() const {
  return route_.settings ? indexOf(dnsOrder, route_.settings->dnsMode()) : -1;
}

void NetworkModel::setDnsIndex(int index) {
  if (!route_.settings || index < 0 || index >= static_cast<int>(dnsOrder.size())) return;
  route_.settings->setDnsMode(dnsOrder[static_cast<std::size_t>(index)]);
}

bool NetworkModel::showsDNSURL() const {
  return route_.settings && route_.settings->dnsMode() == DNSMode::custom;
}

QString NetworkModel::customDNSURL() const {
  return route_.settings ? QString::fromStdString(route_.settings->customDNSURL()) : QString();
}

QString NetworkModel::dnsURLProblem() const {
  // showsDNSURL() is false without settings, so asking it first makes the dereference after it
  // valid. It also keeps an unusable URL from being reported while another DNS mode is chosen.
  if (!showsDNSURL() || AppSettings::isUsableDNSURL(route_.settings->customDNSURL())) return {};
  return tr(
      "Not an https URL with a host name. Nothing connects until it is one: Ruvo doesn't "
      "fall back to plain DNS.");
}

QString NetworkModel::dnsNote() {
  return DesktopTexts::adapt(
      tr("Looks up relay addresses over HTTPS, so your internet provider doesn't see them in "
         "plain DNS. If the encrypted lookup fails, Ruvo doesn't fall back to plain DNS. Your "
         "provider can still see which relays you connect to; Tor hides that too. If your Mac "
         "already uses encrypted DNS, that is kept."));
}

QString NetworkModel::socksHost() const {
  return route_.settings ? QString::fromStdString(route_.settings->socksHost()) : QString();
}

QString NetworkModel::socksPortText() const {
  if (!route_.settings) return {};
  return portLocale().toString(static_cast<qlonglong>(route_.settings->socksPort()));
}

QStringList NetworkModel::retentionNames() {
  QStringList names;
  // Built from retentionChoices itself, so names and indexes can't get out of step; one day needs
  // its own singular text.
  for (const int days : retentionChoices) {
    names << (days == 1 ? tr("1 day") : tr("%1 days").arg(days));
  }
  return names;
}

int NetworkModel::retentionIndex() const {
  if (!route_.settings) return -1;
  // The cast gives both arguments the same type, which indexOf() needs to deduce T. A stored 7
  // gives index 2, a stored 5 gives -1.
  return indexOf(retentionChoices, static_cast<int>(route_.settings->retentionDays()));
}

void NetworkModel::setRetentionIndex(int index) {
  if (!route_.settings || index < 0 || index >= static_cast<int>(retentionChoices.size())) return;
  route_.settings->setRetentionDays(retentionChoices[static_cast<std::size_t>(index)]);
}

bool NetworkModel::sendReceipts() const {
  return route_.settings && route_.settings->sendReceipts();
}

void NetworkModel::setSendReceipts(bool value) {
  if (route_.settings) route_.settings->setSendReceipts(value);
}

bool NetworkModel::delayAutomaticReplies() const {
  return route_.settings && route_.settings->delayAutomaticReplies();
}

void NetworkModel::setDelayAutomaticReplies(bool value) {
  if (route_.settings) route_.settings->setDelayAutomaticReplies(value);
}

void NetworkModel::commitSocksHost(const QString& text) {
  if (route_.settings) route_.settings->setSocksHost(text.toStdString());
}

// Stores the text even when it is unusable; dnsURLProblem() then explains it to the user.
void NetworkModel::commitDNSURL(const QString& text) {
  if (route_.settings) route_.settings->setCustomDNSURL(text.toStdString());
}

void NetworkModel::commitSocksPort(const QString& text) {
  if (!route_.settings) return;
  bool ok = false;
  // Surrounding spaces are accepted. ok turns false for text that is no whole number, while "0"
  // and "70000" parse and are stopped by the range check below.
  const qlonglong port = portLocale().toLongLong(text.trimmed(), &ok);
  // Only a port a connection can use: the route would otherwise go elsewhere than shown.
  if (ok && port >= 1 && port <= 65535) route_.settings->setSocksPort(port);
  // A refused text (or an unchanged number) leaves the field showing what is stored.
  emit socksChanged();
}

}  // namespace ruvo
