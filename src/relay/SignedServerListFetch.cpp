// Asking one relay for the newest signed server list, through the SOCKS5 proxy only.
#include <chrono>

#include "crypto/Hex.hpp"
#include "protocol/ServerAddressPolicy.hpp"
#include "relay/RelayQuery.hpp"
#include "relay/SignedServerList.hpp"

namespace ruvo {

SignedServerList::Frame SignedServerList::readFrame(std::string_view text) {
  const nlohmann::json frame = nlohmann::json::parse(text, nullptr, false);
  if (frame.is_discarded() || !frame.is_array() || frame.empty() || !frame[0].is_string()) {
    return FrameEnd{};
  }
  const std::string& type = frame[0].get_ref<const std::string&>();
  if (type == "EOSE" || type == "CLOSED") return FrameEnd{};
  if (type != "EVENT" || frame.size() < 3) return FrameSkip{};
  const nlohmann::json& body = frame[2];
  if (!body.is_object() && !body.is_array()) return FrameSkip{};
  try {
    return NostrEvent::fromJson(body);
  } catch (const std::exception&) {
    return FrameSkip{};
  }
}

QCoro::Task<std::optional<NostrEvent>> SignedServerList::fetch(
    std::string relay, ProxySetting proxy, std::string publisher,
    std::shared_ptr<platform::CancelHandle> cancel, RelayEnvironment environment) {
  // A listed server must never learn who asks directly: the list only travels through a proxy.
  if (proxy.isDirect() || proxy.isOffline()) co_return std::nullopt;
  if (!URLParts::parse(relay)) co_return std::nullopt;
  const QUrl endpoint(QString::fromStdString(relay), QUrl::StrictMode);
  if (!endpoint.isValid()) co_return std::nullopt;
  try {
    const std::string group = "list-" + hexString(environment.random->bytes(6));
    const auto wait = std::chrono::milliseconds(kWaitMs);
    RelayQuery query(makeURLSession(proxy, group, wait, *environment.random), endpoint, environment,
                     wait, kMaximumFrameSize, cancel);
    auto opening = query.open();
    if (!co_await opening) co_return std::nullopt;

    const nlohmann::json filter = {{"authors", nlohmann::json::array({publisher})},
                                   {"kinds", nlohmann::json::array({NostrEvent::kindServerList})},
                                   {"#d", nlohmann::json::array({std::string(kTag)})},
                                   {"limit", 1}};
    const std::string subscription = hexString(environment.random->bytes(8));
    query.send(nlohmann::json::array({"REQ", subscription, filter}).dump());

    for (int skipped = 0; skipped < kMaximumFrames;) {
      auto receiving = query.next();
      const std::optional<std::string> text = co_await receiving;
      if (!text) co_return std::nullopt;
      Frame frame = readFrame(*text);
      if (auto* event = std::get_if<NostrEvent>(&frame)) co_return std::move(*event);
      if (std::holds_alternative<FrameEnd>(frame)) co_return std::nullopt;
      ++skipped;
    }
  } catch (const std::exception&) {
  }
  co_return std::nullopt;
}

}  // namespace ruvo
