/*
 * Builds the comparison's three rows and turns a row's level into the colour, bar count and spoken
 * name of its meter. The rows carry only the level; the helpers derive the rest from it on demand,
 * so rating and meter can't drift apart.
 */
#include "ui/settings/ConnectionSecurityComparison.hpp"

#include <QCoreApplication>
#include <algorithm>

namespace ruvo::ConnectionSecurityComparison {

namespace {

// These are free functions without QObject's tr(), so the translation context is named here by
// hand.
QString tr(const char* text) {
  return QCoreApplication::translate("ConnectionSecurityComparison", text);
}

}  // namespace

std::vector<Option> standardOptions(bool plainLookups) {
  using ProxyMode = AppSettings::ProxyMode;
  // The network provider sees the relays' addresses in both variants; the flag only decides
  // whether plain DNS shows it their names as well.
  const QString directDetail =
      plainLookups ? tr("Relays see your IP address. Your network provider sees which relays you "
                        "use and, in plain DNS, their names.")
                   : tr("Relays see your IP address. Your network provider sees which relays you "
                        "use (lookups are encrypted).");
  return {
      {ProxyMode::direct, tr("Directly"), 1, tr("Basic"), directDetail},
      {ProxyMode::customSOCKS, tr("SOCKS proxy"), 2, tr("Depends on the proxy"),
       tr("As private as the proxy you choose. Pointed at Tor it matches built-in Tor; a "
          "VPN-style proxy only moves the trust to its operator.")},
      {ProxyMode::builtInTor, tr("Built-in Tor"), 3, tr("Strongest"),
       tr("Relays don't see your IP address, and your network doesn't see which relays you use. "
          "Each contact gets its own Tor circuit, so relays can't link your chats. A bit "
          "slower.")},
  };
}

QColor levelColor(int level) {
  if (level == 2) return yellow;
  if (level == 3) return green;
  return orange;
}

int filledBars(int level) { return std::clamp(level, 0, 3); }

QString meterName(int level) { return tr("Privacy level %1 of 3").arg(level); }

}  // namespace ruvo::ConnectionSecurityComparison
