#include "relay/ServerInfo.hpp"

namespace ruvo {

namespace {

// Hosting and country are written only where the operator has made them public; otherwise the
// row says so rather than guess.
constexpr const char* kNotPublished = "Not published";

ServerInfo row(std::string name, std::string id, std::optional<std::string> website = {},
               std::optional<std::string> terms = {}, std::optional<std::string> note = {}) {
  return ServerInfo{std::move(name),    std::move(id),    kNotPublished,  kNotPublished,
                    std::move(website), std::move(terms), std::move(note)};
}

std::map<std::string, ServerInfo> makeKnown() {
  const std::string primalTerms = "https://primal.net/terms";
  const std::string lastResort = "Kept as a last resort: offered only after every other backup";
  const std::string retired = "Retired from Ruvo's lists: replaced wherever it is still in use";
  return {
      // Default relays.
      {"wss://relay.damus.io", row("Damus", "damus", "https://damus.io", {},
                                   "A busy public relay that may rate-limit senders")},
      {"wss://nos.lol", row("nos.lol", "noslol")},
      {"wss://relay.primal.net",
       row("Primal", "primal", "https://primal.net", primalTerms,
           "Run by the same operator as the file server blossom.primal.net")},
      {"wss://relay.nostr.band", row("nostr.band", "nostrband", "https://nostr.band")},
      // Backup relays; the last three are the last resort.
      {"wss://nostr.mom", row("nostr.mom", "nostrmom")},
      {"wss://relay.snort.social", row("Snort", "snort", "https://snort.social")},
      {"wss://offchain.pub", row("offchain.pub", "offchain")},
      {"wss://nostr.oxtr.dev", row("oxtr.dev", "oxtr")},
      {"wss://relay.nos.social", row("Nos", "nos", "https://nos.social", {},
                                     lastResort + "; run by the same operator as news.nos.social")},
      {"wss://news.nos.social", row("Nos", "nos", "https://nos.social", {},
                                    lastResort + "; run by the same operator as relay.nos.social")},
      {"wss://nostr-pub.wellorder.net", row("Wellorder", "wellorder", {}, {}, lastResort)},
      // One retired relay.
      {"wss://relay.current.fyi", row("Current", "current", {}, {}, retired)},
      // File servers: defaults, backups, the retired one.
      {"https://blossom.primal.net", row("Primal", "primal", "https://primal.net", primalTerms,
                                         "Run by the same operator as the relay relay.primal.net")},
      {"https://nostr.download", row("nostr.download", "nostrdownload", "https://nostr.download")},
      {"https://blossom.band", row("blossom.band", "blossomband")},
      {"https://cdn.nostrcheck.me", row("nostrcheck.me", "nostrcheck", "https://nostrcheck.me")},
      {"https://files.v0l.io", row("v0l.io", "v0l")},
      {"https://cdn.satellite.earth",
       row("Satellite", "satellite", "https://satellite.earth", {}, retired)},
  };
}

}  // namespace

const std::map<std::string, ServerInfo>& ServerInfo::known() {
  static const std::map<std::string, ServerInfo> table = makeKnown();
  return table;
}

}  // namespace ruvo
