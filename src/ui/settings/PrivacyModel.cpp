/*
 * Puts into words what the network, the relays and this computer can see. Only the network part
 * varies: networkLines() picks its text from the proxy mode, the DNS choice and, for built-in Tor,
 * the transport that activeTransport() works out from the running route or the bridge settings.
 * The constructor joins the relevant settings changes and the Tor service's route changes into one
 * changed() signal, upon which the texts are read again. The static overloads take their inputs as
 * arguments and touch no member.
 */
#include "ui/settings/PrivacyModel.hpp"

#include "messenger/Messenger.hpp"
#include "ui/common/AppContext.hpp"
#include "ui/common/DesktopTexts.hpp"

namespace ruvo {

namespace {

// Texts that mention the Mac pass through here; the others use tr() alone.
QString adapted(const QString& text) { return DesktopTexts::adapt(text); }

}  // namespace

// Dereferences both the context's messenger and its Tor service, so both must exist before this
// model is created.
PrivacyModel::PrivacyModel(QObject* parent)
    : PrivacyModel(AppContext::current()->messenger()->settings,
                   *AppContext::current()->messenger()->tor, parent) {}

PrivacyModel::PrivacyModel(AppSettings& settings, TorService& tor, QObject* parent)
    : QObject(parent), settings_(&settings), tor_(&tor) {
  connect(&settings, &AppSettings::changed, this, [this](AppSettings::Key key) {
    using Key = AppSettings::Key;
    // These are the settings the network lines depend on, directly or through the bridge
    // configuration and the plain-lookup check. A new input to networkLines() needs its key here,
    // or the screen keeps the old text.
    if (key == Key::proxyMode || key == Key::torBridges || key == Key::customBridges ||
        key == Key::dnsMode || key == Key::customDNSURL) {
      emit changed();
    }
  });
  // The route in use can change while the settings stay the same, so the settings' signal alone
  // would not be enough.
  connect(&tor, &TorService::routeChanged, this, &PrivacyModel::changed);
}

// Names the transport that hides Tor, or nothing when Tor isn't used or no bridge is known to be
// in use. A reported route wins over the settings: in automatic mode with the snowflake route the
// result is "snowflake", though the mode itself names no transport.
std::optional<QString> PrivacyModel::activeTransport(
    const AppSettings& settings, const std::optional<TorBridges::Route>& route) {
  if (settings.proxyMode() != AppSettings::ProxyMode::builtInTor) return std::nullopt;
  const auto configured = [&settings] {
    return QString::fromStdString(settings.bridgeConfiguration().transport);
  };
  // Snowflake and obfs4 name themselves; only the user's own bridges need the configuration to
  // tell their transport.
  if (route) {
    switch (*route) {
      case TorBridges::Route::snowflake:
        return QStringLiteral("snowflake");
      case TorBridges::Route::obfs4:
        return QStringLiteral("obfs4");
      case TorBridges::Route::ownBridges:
        return configured();
    }
  }
  const TorBridges::Mode mode = settings.torBridges();
  // Until a route is reported, automatic mode doesn't tell whether a bridge is in use, so none is
  // claimed. The remaining modes fix their transport in the configuration.
  if (mode == TorBridges::Mode::automatic || mode == TorBridges::Mode::none) return std::nullopt;
  return configured();
}

// Chooses by proxy mode first and by transport second. Each result ends with the line about other
// apps, as Ruvo's route covers only its own traffic.
QStringList PrivacyModel::networkLines(const AppSettings& settings,
                                       const std::optional<TorBridges::Route>& route) {
  const QString other = adapted(
      tr("Other apps on your Mac aren't covered: your network still sees what Safari and other "
         "apps connect to."));
  switch (settings.proxyMode()) {
    case AppSettings::ProxyMode::direct:
      // Only the DNS setting decides whether the relay lookups are encrypted too.
      if (settings.allowsPlainLookups()) {
        return {tr("That you use Ruvo's relays and file servers (their names and addresses), "
                   "when you're online, and roughly how much you send. Not your messages, your "
                   "contacts or who you talk to: everything is encrypted, except the relay "
                   "lookups, which go to plain DNS."),
                other};
      }
      return {tr("That you use Ruvo's relays and file servers (their names and addresses), when "
                 "you're online, and roughly how much you send. Not your messages, your contacts "
                 "or who you talk to: everything is encrypted, including the relay lookups."),
              other};
    case AppSettings::ProxyMode::customSOCKS:
      return {tr("Your connection to your SOCKS proxy, when you're online, and roughly how much "
                 "you send. What's visible beyond that depends on the proxy."),
              other};
    case AppSettings::ProxyMode::builtInTor:
      // Tor's text also depends on the transport, so it is chosen after the switch.
      break;
  }
  const std::optional<QString> transport = activeTransport(settings, route);
  // An empty optional never equals a string, so Tor without a transport falls through this test
  // and the next one.
  if (transport == QStringLiteral("snowflake")) {
    return {tr("What looks like a video call, through a volunteer's proxy, plus one request to a "
               "content delivery network. It isn't easy to tell this is Tor, and nothing shows "
               "it's Ruvo, which relays you use, or what you send."),
            tr("The volunteer's proxy sees your IP address, but only Tor's encrypted traffic."),
            other};
  }
  // Any other transport gets the general bridge text, whether it is obfs4 or comes from the user's
  // own bridges.
  if (transport) {
    return {tr("What looks like random data to an unlisted address (a Tor bridge). It isn't easy "
               "to tell this is Tor, and nothing shows it's Ruvo, which relays you use, or what "
               "you send."),
            tr("The bridge sees your IP address, but only Tor's encrypted traffic."), other};
  }
  QStringList lines = {
      tr("That you use Tor, when you're online, and roughly how much you send. "
         "Not that it's Ruvo, which relays you use, or anything you send.")};
  // Reached only when no transport is known. With bridges set to none the user has already
  // decided, so the advice is left out.
  if (settings.torBridges() == TorBridges::Mode::automatic) {
    lines << tr(
        "If being seen using Tor could put you at risk, choose an “Always” option in "
        "Network ▸ Bridges.");
  }
  lines << other;
  return lines;
}

QString PrivacyModel::networkHeader() { return tr("What your network sees"); }

QStringList PrivacyModel::networkLines() const {
  // Both pointers turn null when their objects are destroyed, and the list is then empty.
  if (!settings_ || !tor_) return {};
  return networkLines(*settings_, tor_->route());
}

// True for every route but the direct one, so a custom SOCKS proxy counts as well as built-in Tor.
bool PrivacyModel::throughTor() const {
  return settings_ && settings_->proxyMode() != AppSettings::ProxyMode::direct;
}

QString PrivacyModel::relaysSeeHeader() { return tr("What relays can see"); }

// Fixed text that doesn't follow the chosen route, which is why the second entry words both cases,
// with Tor and without.
QStringList PrivacyModel::relaysSee() {
  return {tr("Encrypted blobs, all padded to the same few sizes. Every message goes to a fresh "
             "random address and is signed by a key used only once, so relays and anyone "
             "browsing them can't tell which messages belong to the same chat."),
          tr("Your IP address, unless you turn on Tor in Network settings: then they see a Tor "
             "exit instead.")};
}

QString PrivacyModel::relaysCantSeeHeader() { return tr("What relays can't see"); }

QStringList PrivacyModel::relaysCantSee() {
  return {tr("Message text, names, who you talk to, or exact send times (timestamps are randomly "
             "backdated)."),
          tr("Recorded messages can't be decrypted later: every message has its own key, and "
             "every key exchange mixes in ML-KEM-768, so it stays secure against future quantum "
             "computers.")};
}

QString PrivacyModel::computerHeader() { return adapted(tr("On this Mac")); }

QStringList PrivacyModel::computerLines() {
  return {adapted(
      tr("Messages, names and keys are encrypted with a key kept in your Keychain, and with your "
         "passphrase if app lock is on. Deleting a chat erases its keys. Disappearing messages "
         "are deleted on both Macs when their timer runs out."))};
}

}  // namespace ruvo
