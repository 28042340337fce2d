#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace ruvo {

// How a connection reaches the network: through a SOCKS5 proxy, directly, or not at all.
struct ProxySetting {
  struct Socks {
    std::string host;
    std::uint16_t port = 0;
    std::optional<std::string> password;  // absent: a fresh random one per session
    bool operator==(const Socks&) const = default;
  };
  struct Direct {
    // The loopback SOCKS5 shim that resolves names through the encrypted resolver and connects
    // straight to the address; absent: names go to the system resolver.
    std::optional<Socks> resolver;
    bool operator==(const Direct&) const = default;
  };
  // Nothing leaves the machine: no socket is opened at all and every connection fails in-process.
  struct Offline {
    bool operator==(const Offline&) const = default;
  };

  std::variant<Socks, Direct, Offline> value = Direct{};

  // Takes a host, a port and an optional password; returns the SOCKS5 setting.
  static ProxySetting socks(std::string host, std::uint16_t port,
                            std::optional<std::string> password = std::nullopt);
  // Takes nothing; returns the setting without a proxy.
  static ProxySetting direct() { return {Direct{}}; }
  // Takes the resolving shim's endpoint; returns the direct setting whose names it resolves.
  static ProxySetting directThrough(Socks resolver) { return {Direct{std::move(resolver)}}; }
  // Takes nothing; returns the setting that lets nothing out.
  static ProxySetting offline() { return {Offline{}}; }

  bool isDirect() const noexcept { return std::holds_alternative<Direct>(value); }
  bool isOffline() const noexcept { return std::holds_alternative<Offline>(value); }
  // Takes nothing; returns the SOCKS5 payload, or nullptr for the other cases.
  const Socks* socksSetting() const noexcept { return std::get_if<Socks>(&value); }

  // Same case and, for SOCKS5, equal host, port and password (absent equals only absent).
  bool operator==(const ProxySetting&) const = default;
};

}  // namespace ruvo
