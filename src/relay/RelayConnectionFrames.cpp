// What a relay connection says to its relay and how it reads the answers.
#include <cmath>
#include <limits>

#include "crypto/Hex.hpp"
#include "relay/RelayConnection.hpp"

namespace ruvo {

namespace {

using Json = nlohmann::json;

// Takes a date; returns its whole seconds since 1970, fraction dropped, clamped to the 64-bit
// range (a non-finite date gives 0) so that no conversion overflows.
std::int64_t wholeSeconds(Date date) {
  const double seconds = std::trunc(secondsSince1970(date));
  if (!std::isfinite(seconds)) return 0;
  constexpr double kLimit = 9.2e18;
  return static_cast<std::int64_t>(std::clamp(seconds, -kLimit, kLimit));
}

const char* const kNoReason = "no reason given";

}  // namespace

std::string RelayConnection::makeWireId() { return hexString(environment_.random->bytes(8)); }

void RelayConnection::send(const Json& frame) {
  if (!task_) return;
  std::string text;
  try {
    text = frame.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception&) {
    return;  // a frame that cannot be written is not sent
  }
  task_->sendText(text);
}

void RelayConnection::sendRequest(const std::string& wireId, const Listener& listener) {
  Json keys = Json::array();
  for (const SchnorrKey& key : listener.keys) keys.push_back(hexString(key.publicKey()));
  Json filter = Json::object();
  filter["kinds"] = Json::array({NostrEvent::kindSealed});
  filter["#p"] = std::move(keys);
  filter["since"] = wholeSeconds(listener.since);
  send(Json::array({"REQ", wireId, std::move(filter)}));
}

void RelayConnection::setSubscriptions(const std::vector<Listener>& listeners) {
  std::set<std::string> wanted;
  for (const Listener& listener : listeners) wanted.insert(listener.id);

  for (auto it = subscriptions_.begin(); it != subscriptions_.end();) {
    if (wanted.contains(it->second.id)) {
      ++it;
      continue;
    }
    const std::string wireId = it->first;
    it = subscriptions_.erase(it);
    send(Json::array({"CLOSE", wireId}));
  }
  std::erase_if(finished_, [&](const std::string& id) { return !wanted.contains(id); });

  for (const Listener& listener : listeners) {
    if (finished_.contains(listener.id)) continue;
    auto found = std::find_if(subscriptions_.begin(), subscriptions_.end(),
                              [&](const auto& entry) { return entry.second.id == listener.id; });
    if (found == subscriptions_.end()) {
      const std::string wireId = makeWireId();
      subscriptions_.insert_or_assign(wireId, listener);
      sendRequest(wireId, listener);
    } else if (!(found->second == listener)) {
      // Same wire id: the relay replaces the subscription's filter.
      found->second = listener;
      sendRequest(found->first, listener);
    }
  }
}

QCoro::Task<bool> RelayConnection::publish(NostrEvent event) {
  if (!isConnected_) co_return false;
  Json value;
  try {
    value = event.toJson();
    (void)value.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const std::exception&) {
    co_return false;
  }
  send(Json::array({"EVENT", std::move(value)}));
  const std::uint64_t attempt = ++publishAttempts_;
  relay_detail::OneShot<bool> result;
  if (auto older = waitingForOK_.find(event.id); older != waitingForOK_.end()) {
    older->second.result.resolve(false);
  }
  waitingForOK_.insert_or_assign(event.id, Waiting{attempt, result});
  expirePublish(QPointer<RelayConnection>(this), event.id, attempt);
  // Nothing of `this` is touched after the wait: the connection may be gone by then.
  auto verdict = result.wait();
  co_return co_await verdict;
}

QCoro::Task<> RelayConnection::expirePublish(QPointer<RelayConnection> self, std::string eventId,
                                             std::uint64_t attempt) {
  auto sleeping = self->environment_.clock->sleep(self->publishTimeout, self->lifetime_);
  const bool elapsed = co_await sleeping;
  if (!elapsed || gone(self)) co_return;
  auto found = self->waitingForOK_.find(eventId);
  if (found == self->waitingForOK_.end() || found->second.attempt != attempt) co_return;
  auto result = found->second.result;
  self->waitingForOK_.erase(found);
  result.resolve(false);
}

QCoro::Task<> RelayConnection::retryAfterAuth(QPointer<RelayConnection> self, std::string wireId,
                                              Listener listener) {
  auto sleeping = self->environment_.clock->sleep(kAuthRetryDelay, self->lifetime_);
  const bool elapsed = co_await sleeping;
  if (!elapsed || gone(self)) co_return;
  self->sendRequest(wireId, listener);
}

void RelayConnection::handle(std::string_view text) {
  const Json frame = Json::parse(text.begin(), text.end(), nullptr, false);
  if (frame.is_discarded() || !frame.is_array() || frame.empty() || !frame[0].is_string()) return;
  const auto& type = frame[0].get_ref<const std::string&>();
  if (type == "EVENT") {
    handleEvent(frame);
  } else if (type == "OK") {
    handleOK(frame);
  } else if (type == "EOSE") {
    handleEndOfStored(frame);
  } else if (type == "CLOSED") {
    handleClosed(frame);
  } else if (type == "AUTH") {
    if (frame.size() >= 2 && frame[1].is_string()) {
      answerAuth(frame[1].get<std::string>());
    }
  }
  // NOTICE and every other frame are ignored.
}

void RelayConnection::handleEvent(const Json& frame) {
  if (frame.size() < 3 || !frame[2].is_object()) return;
  NostrEvent event;
  try {
    event = NostrEvent::fromJson(frame[2]);
  } catch (const std::exception&) {
    return;
  }
  if (onEvent) onEvent(event);
}

void RelayConnection::handleOK(const Json& frame) {
  if (frame.size() < 3 || !frame[1].is_string()) return;
  const bool accepted = frame[2].is_boolean() && frame[2].get<bool>();
  if (!accepted) {
    lastRejection_ = frame.size() > 3 && frame[3].is_string() ? frame[3].get<std::string>()
                                                              : std::string(kNoReason);
  }
  auto found = waitingForOK_.find(frame[1].get<std::string>());
  if (found == waitingForOK_.end()) return;
  auto result = found->second.result;
  waitingForOK_.erase(found);
  result.resolve(accepted);
}

void RelayConnection::handleEndOfStored(const Json& frame) {
  if (frame.size() < 2 || !frame[1].is_string()) return;
  const std::string wireId = frame[1].get<std::string>();
  auto found = subscriptions_.find(wireId);
  if (found == subscriptions_.end() || !found->second.closesAfterStored) return;
  finished_.insert(found->second.id);
  subscriptions_.erase(found);
  send(Json::array({"CLOSE", wireId}));
}

void RelayConnection::handleClosed(const Json& frame) {
  if (frame.size() < 3 || !frame[1].is_string() || !frame[2].is_string()) return;
  const std::string wireId = frame[1].get<std::string>();
  if (!frame[2].get_ref<const std::string&>().starts_with("auth-required")) return;
  auto found = subscriptions_.find(wireId);
  if (found == subscriptions_.end()) return;
  retryAfterAuth(QPointer<RelayConnection>(this), wireId, found->second);
}

void RelayConnection::answerAuth(const std::string& challenge) {
  if (authAnswers_ >= kMostAuthAnswers) return;
  ++authAnswers_;
  std::vector<const SchnorrKey*> keys;
  for (const auto& entry : subscriptions_) {
    for (const SchnorrKey& key : entry.second.keys) {
      if (keys.size() == kMostAuthKeys) break;
      keys.push_back(&key);
    }
  }
  const std::int64_t createdAt =
      std::chrono::duration_cast<std::chrono::seconds>(environment_.clock->now().time_since_epoch())
          .count();
  const NostrEvent::Tags tags = {{"relay", url_}, {"challenge", challenge}};
  for (const SchnorrKey* key : keys) {
    NostrEvent event;
    event.pubkey = hexString(key->publicKey());
    event.created_at = createdAt;
    event.kind = NostrEvent::kindRelayAuthentication;
    event.tags = tags;
    const Bytes id = NostrEvent::computeID(event.pubkey, createdAt, event.kind, tags, "");
    event.id = hexString(id);
    try {
      event.sig = hexString(key->sign(id, environment_.random->bytes(32)));
      send(Json::array({"AUTH", event.toJson()}));
    } catch (const std::exception&) {
      continue;  // this key is left out; the others still answer
    }
  }
}

}  // namespace ruvo
