#include <algorithm>
#include <exception>

#include "messenger/Messenger.hpp"
#include "platform/dns/DohResolver.hpp"
#include "platform/dns/ResolvingSocksShim.hpp"

namespace ruvo {

namespace {

// The text by which a change of resolver is noticed; never "system".
std::string resolverKey(const AppSettings::ResolverConfiguration& configuration) {
  std::string key = "doh " + configuration.url;
  for (const std::string& address : configuration.serverAddresses) key += " " + address;
  return key;
}

}  // namespace

void Messenger::applyNetworkSettings() {
  // Until the user has chosen how to connect, no relay or file server may see this machine,
  // whatever route is stored: the choice may well be Tor. Tor is not started either.
  if (!settings.hasChosenPrivacy()) {
    relays->setProxy(ProxySetting::offline());
    refreshSubscriptions();
    return;
  }
  // Only the direct route resolves names here; Tor and a SOCKS proxy resolve them at their end.
  std::optional<AppSettings::ResolverConfiguration> resolver;
  if (settings.proxyMode() == AppSettings::ProxyMode::direct) {
    resolver = settings.resolverConfiguration();
  }
  // Encrypted DNS that cannot be used (a custom URL that is not one) fails closed: nothing
  // connects rather than asking the system's plain resolver.
  const bool closed = settings.proxyMode() == AppSettings::ProxyMode::direct && !resolver &&
                      !settings.allowsPlainLookups();
  const std::string key = resolver ? resolverKey(*resolver) : closed ? "closed" : "system";
  if (appliedDNS != key) {
    if (resolver) {
      if (!dnsResolver) dnsResolver = std::make_unique<platform::dns::DohResolver>();
      if (!dnsShim) dnsShim = std::make_unique<platform::dns::ResolvingSocksShim>(*dnsResolver);
      dnsResolver->setConfiguration(
          platform::dns::DohResolver::Configuration{resolver->url, resolver->serverAddresses});
    } else if (dnsShim) {
      dnsShim->close();
      dnsResolver->setConfiguration(std::nullopt);
    }
    // Connections resolved the old way go; the refresh below opens them again.
    if (appliedDNS) relays->stopAll();
    appliedDNS = key;
  }

  switch (settings.proxyMode()) {
    case AppSettings::ProxyMode::direct: {
      blockListedServers();
      if (closed) {
        relays->setProxy(ProxySetting::offline());
        break;
      }
      if (!resolver) {
        relays->setProxy(ProxySetting::direct());
        break;
      }
      try {
        const quint16 port = dnsShim->listen();
        relays->setProxy(
            ProxySetting::directThrough({"127.0.0.1", port, dnsShim->password().toStdString()}));
      } catch (const std::exception&) {
        // Encrypted resolution was asked for: never fall back to the system resolver.
        relays->setProxy(ProxySetting::offline());
      }
      break;
    }
    case AppSettings::ProxyMode::builtInTor: {
      if (settings.torBridges() == TorBridges::Mode::automatic) {
        tor->applyBridgeMode();
      } else {
        const BridgeConfiguration bridges = settings.bridgeConfiguration(tor->builtInBridges());
        tor->startWith({bridges.transport, bridges.lines});
      }
      // Until Tor is ready nothing may leave the machine; its ready callback comes back here.
      if (const auto* ready = std::get_if<TorService::State::Ready>(&tor->state().value)) {
        relays->setProxy(ProxySetting::socks("127.0.0.1", ready->port, tor->proxyPassword()));
      } else {
        relays->setProxy(ProxySetting::offline());
      }
      break;
    }
    case AppSettings::ProxyMode::customSOCKS: {
      const auto port =
          static_cast<std::uint16_t>(std::clamp<std::int64_t>(settings.socksPort(), 0, 65535));
      relays->setProxy(ProxySetting::socks(settings.socksHost(), port, std::nullopt));
      break;
    }
  }
  refreshSubscriptions();
  flushOutbox();
}

void Messenger::blockListedServers() {
  blockServersOfTheList();
  dropListedServers();
}

void Messenger::blockServersOfTheList() {
  // Servers from the signed list are for Tor and proxies only: never used in the open.
  std::set<std::string> blocked = settings.serverList().allURLs();
  if (blocked != relays->blockedWhenDirect) {
    relays->blockedWhenDirect = std::move(blocked);
    if (running_) relays->apply();
  }
}

void Messenger::dropListedServers() {
  static const std::string reason =
      "From Ruvo's signed list, which is only used with Tor or a proxy";
  const Date now = currentDate();
  const auto recordLeavers = [&](const std::vector<std::string>& before,
                                 const std::vector<std::string>& after, RelayHealthBook& book) {
    for (const std::string& url : before) {
      if (std::find(after.begin(), after.end(), url) == after.end()) {
        book.recordRemoval(url, reason, now);
      }
    }
  };

  const std::vector<std::string> relaysBefore = settings.relays();
  const std::vector<std::string> relaysAfter =
      settings.relayCatalog().replacingListed(relaysBefore, settings.serverList());
  if (relaysAfter != relaysBefore) {
    RelayHealthBook book = settings.relayHealth();
    recordLeavers(relaysBefore, relaysAfter, book);
    settings.setRelayHealth(std::move(book));
    applyRelayChange(relaysAfter);
  }

  const std::vector<std::string> filesBefore = settings.fileServers();
  const std::vector<std::string> filesAfter =
      settings.fileServerCatalog().replacingListed(filesBefore, settings.serverList());
  if (filesAfter != filesBefore) {
    RelayHealthBook book = settings.fileServerHealth();
    recordLeavers(filesBefore, filesAfter, book);
    settings.setFileServerHealth(std::move(book));
    // Nobody is told of file servers: offers name their own.
    settings.setFileServers(filesAfter);
  }
}

}  // namespace ruvo
