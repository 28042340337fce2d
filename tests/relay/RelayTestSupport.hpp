#pragma once

#include <QCoreApplication>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "crypto/SchnorrKey.hpp"
#include "platform/VirtualClock.hpp"
#include "relay/Listener.hpp"
#include "relay/RelayEnvironment.hpp"
#include "relay/RelaySocket.hpp"

namespace ruvo::test {

using Json = nlohmann::json;

// Runs the event loop until the queued continuations have run.
inline void pump() {
  for (int i = 0; i < 10; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

// Deterministic randomness; `fraction` pins every uniform draw to one point of its range.
class SeededRandom final : public RelayRandom {
 public:
  explicit SeededRandom(std::uint64_t seed = 7) : engine_(seed) {}
  Bytes bytes(std::size_t count) override {
    Bytes out(count);
    for (auto& byte : out) byte = static_cast<std::uint8_t>(engine_() & 0xff);
    return out;
  }
  double uniform(double low, double high) override {
    const double f = fraction ? *fraction : std::uniform_real_distribution<double>(0, 1)(engine_);
    return low + (high - low) * f;
  }
  std::size_t below(std::size_t bound) override {
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(engine_);
  }
  std::optional<double> fraction;

 private:
  std::mt19937_64 engine_;
};

// What a fake socket was asked to do, kept after the socket is gone.
struct SocketRecord {
  QUrl endpoint;
  platform::Clock::Duration madeAt{};
  std::optional<QNetworkProxy> proxy;
  URLSession::Route route = URLSession::Route::direct;
  RelaySocket::Sink sink;
  std::vector<std::string> sent;
  int pings = 0;
  std::optional<std::uint16_t> closeCode;
  bool destroyed = false;

  // Sent frames, parsed, whose first element is `type` (all frames when empty).
  std::vector<Json> frames(const std::string& type = {}) const {
    std::vector<Json> out;
    for (const auto& text : sent) {
      Json frame = Json::parse(text);
      if (type.empty() || frame[0] == type) out.push_back(frame);
    }
    return out;
  }
  void deliver(RelaySocket::Event::Type type, std::string text = {}) {
    sink({type, std::move(text)});
    pump();
  }
  void relaySays(const Json& frame) { deliver(RelaySocket::Event::Type::text, frame.dump()); }
};

class FakeSocket final : public RelaySocket {
 public:
  explicit FakeSocket(std::shared_ptr<SocketRecord> record) : record_(std::move(record)) {}
  ~FakeSocket() override { record_->destroyed = true; }
  void open(Sink sink) override { record_->sink = std::move(sink); }
  void sendText(const std::string& text) override { record_->sent.push_back(text); }
  void ping() override { ++record_->pings; }
  void close(std::uint16_t code) override { record_->closeCode = code; }

 private:
  std::shared_ptr<SocketRecord> record_;
};

// An in-process network: every socket made is recorded; the test plays the relay.
struct FakeNetwork {
  std::vector<std::shared_ptr<SocketRecord>> sockets;
  int offlineRefusals = 0;

  RelayEnvironment environment(platform::Clock& clock, RelayRandom& random) {
    RelayEnvironment env;
    env.clock = &clock;
    env.random = &random;
    env.makeSocket = [this, &clock](const URLSession& session,
                                    const QUrl& endpoint) -> std::unique_ptr<RelaySocket> {
      if (session.route() == URLSession::Route::offline) {
        ++offlineRefusals;
        return nullptr;
      }
      auto record = std::make_shared<SocketRecord>();
      record->endpoint = endpoint;
      record->madeAt = clock.continuousNow();
      record->proxy = session.proxy();
      record->route = session.route();
      sockets.push_back(record);
      return std::make_unique<FakeSocket>(record);
    };
    return env;
  }

  // Completes the handshake and answers the open ping of a socket.
  static void accept(SocketRecord& socket) {
    socket.deliver(RelaySocket::Event::Type::opened);
    socket.deliver(RelaySocket::Event::Type::pong);
  }
};

inline SchnorrKey keyNumber(std::uint8_t n) { return SchnorrKey::fromSeed(Bytes(32, n)); }

inline Listener listener(std::string id, std::vector<std::uint8_t> keyNumbers,
                         std::vector<std::string> relays, std::string isolation,
                         bool closesAfterStored = false, double since = 1'700'000'000) {
  Listener result;
  result.id = std::move(id);
  for (auto n : keyNumbers) result.keys.push_back(keyNumber(n));
  result.relays = std::move(relays);
  result.since = dateFromSecondsSince1970(since);
  result.isolation = std::move(isolation);
  result.closesAfterStored = closesAfterStored;
  return result;
}

}  // namespace ruvo::test
