// The relay probe: a throw-away sealed event to a throw-away mailbox, published, delivered, read
// back by id on a fresh connection, and then withdrawn with a deletion request.
#include <chrono>
#include <cmath>

#include "crypto/Base64.hpp"
#include "crypto/Hex.hpp"
#include "relay/RelayConnection.hpp"
#include "relay/RelayHealthBook.hpp"
#include "relay/RelayQuery.hpp"

namespace ruvo {

namespace {

using namespace std::chrono_literals;

constexpr auto kPoll = 500ms;
constexpr int kOpenPolls = 60;
constexpr int kDeliveryPolls = 30;
constexpr auto kPauseBeforeReadBack = 2s;
constexpr auto kReadBackWait = 20s;
constexpr double kLargestBackdate = 172'800;
constexpr double kSubscriptionLead = 172'860;
constexpr std::size_t kEnvelopeSize = 835;  // one of the padded envelope sizes
constexpr int kReadBackFrames = 5;
// A relay answers the read-back with one event: as much as any relay frame may hold.
constexpr std::size_t kReadBackLimit = 1'048'576;

std::string checkGroup(RelayRandom& random) { return "check-" + hexString(random.bytes(6)); }

SchnorrKey freshKey(RelayRandom& random) {
  for (;;) {
    try {
      return SchnorrKey::fromSecret(random.bytes(32));
    } catch (const std::exception&) {
      // Out of range for the curve: draw again.
    }
  }
}

double wallSeconds(const platform::Clock& clock) {
  return std::chrono::duration<double>(clock.now().time_since_epoch()).count();
}

// Owns the throw-away connection: stops it on every way out, and stops it at once when the probe
// is cancelled so that a pending publish ends.
class ProbeConnection {
 public:
  ProbeConnection(std::unique_ptr<RelayConnection> connection,
                  std::shared_ptr<platform::CancelHandle> cancel)
      : connection_(std::move(connection)), cancel_(std::move(cancel)) {
    if (cancel_) {
      QPointer<RelayConnection> weak(connection_.get());
      waker_ = cancel_->addWaker([weak] {
        if (weak) weak->stop();
      });
    }
  }
  ~ProbeConnection() {
    if (cancel_) cancel_->removeWaker(waker_);
    connection_->onEvent = nullptr;
    connection_->stop();
  }
  RelayConnection* operator->() const { return connection_.get(); }

 private:
  std::unique_ptr<RelayConnection> connection_;
  std::shared_ptr<platform::CancelHandle> cancel_;
  std::uint64_t waker_ = 0;
};

}  // namespace

QCoro::Task<std::optional<ProbeOutcome>> RelayHealthBook::checkRelay(
    std::string url, ProxySetting proxy, int retentionDays,
    std::shared_ptr<platform::CancelHandle> cancel, RelayEnvironment environment) {
  const auto cancelled = [&] { return cancel && cancel->isCancelled(); };
  try {
    if (cancelled()) co_return std::nullopt;
    RelayRandom& random = *environment.random;
    platform::Clock& clock = *environment.clock;
    const std::string group = checkGroup(random);
    auto made = RelayConnection::make(url, group, proxy, environment);
    if (!made) co_return ProbeOutcome::failed(RelayCheckError::unreachable());
    ProbeConnection connection(std::move(made), cancel);

    const SchnorrKey mailbox = freshKey(random);
    const SchnorrKey author = freshKey(random);
    const std::string mailboxHex = hexString(mailbox.publicKey());
    auto returned = std::make_shared<bool>(false);
    connection->onEvent = [returned, mailboxHex](const NostrEvent& event) {
      if (event.firstTagValue("p") == mailboxHex) *returned = true;
    };

    connection->start();
    Listener listener;
    listener.id = "check";
    listener.keys = {mailbox};
    listener.relays = {url};
    listener.since = dateFromSecondsSince1970(wallSeconds(clock) - kSubscriptionLead);
    listener.isolation = group;
    listener.closesAfterStored = false;
    connection->setSubscriptions({listener});

    for (int polls = 0; !connection->isConnected() && polls < kOpenPolls; ++polls) {
      auto sleeping = clock.sleep(kPoll, cancel);
      co_await sleeping;
      if (cancelled()) co_return std::nullopt;
    }
    if (!connection->isConnected()) co_return ProbeOutcome::failed(RelayCheckError::unreachable());

    const double now = wallSeconds(clock);
    const auto createdAt =
        static_cast<std::int64_t>(std::trunc(now - random.uniform(0, kLargestBackdate)));
    const auto expiration = static_cast<std::int64_t>(std::trunc(now)) +
                            static_cast<std::int64_t>(retentionDays) * 86'400;
    Bytes envelope = random.bytes(kEnvelopeSize);
    envelope[0] = 0x02;
    NostrEvent test;
    try {
      test = NostrEvent::sign(author, createdAt, NostrEvent::kindSealed,
                              {{"p", mailboxHex}, {"expiration", std::to_string(expiration)}},
                              base64Encode(envelope));
    } catch (const std::exception&) {
      co_return ProbeOutcome::failed(RelayCheckError::rejected("couldn't sign"));
    }

    auto publishing = connection->publish(test);
    const bool accepted = co_await publishing;
    if (cancelled()) co_return std::nullopt;
    if (!accepted) {
      co_return ProbeOutcome::failed(
          RelayCheckError::rejected(connection->lastRejection().value_or("no answer")));
    }

    for (int polls = 0; !*returned && polls < kDeliveryPolls; ++polls) {
      auto sleeping = clock.sleep(kPoll, cancel);
      co_await sleeping;
      if (cancelled()) co_return std::nullopt;
    }
    bool stored = false;
    if (*returned) {
      auto pausing = clock.sleep(kPauseBeforeReadBack, cancel);
      co_await pausing;
      if (cancelled()) co_return std::nullopt;
      auto reading = readBack(test.id, url, proxy, cancel, environment);
      stored = co_await reading;
      if (cancelled()) co_return std::nullopt;
    }

    try {
      const NostrEvent deletion =
          NostrEvent::sign(author, static_cast<std::int64_t>(std::trunc(wallSeconds(clock))),
                           NostrEvent::kindDeletion, {{"e", test.id}, {"k", "1059"}}, "");
      auto deleting = connection->publish(deletion);
      co_await deleting;
    } catch (const std::exception&) {
      // Unsigned, the deletion is skipped; the event expires on its own.
    }
    if (cancelled()) co_return std::nullopt;

    if (!*returned) co_return ProbeOutcome::failed(RelayCheckError::notReturned());
    if (!stored) co_return ProbeOutcome::failed(RelayCheckError::notStored());
    co_return ProbeOutcome::success();
  } catch (const std::exception&) {
    co_return ProbeOutcome::failed(RelayCheckError::unreachable());
  }
}

QCoro::Task<bool> RelayHealthBook::readBack(std::string eventID, std::string url,
                                            ProxySetting proxy,
                                            std::shared_ptr<platform::CancelHandle> cancel,
                                            RelayEnvironment environment) {
  try {
    const QUrl endpoint(QString::fromStdString(url), QUrl::StrictMode);
    if (!endpoint.isValid() || endpoint.isRelative()) co_return false;
    RelayRandom& random = *environment.random;
    const std::string group = checkGroup(random);
    RelayQuery query(makeURLSession(proxy, group, kReadBackWait, random), endpoint, environment,
                     kReadBackWait, kReadBackLimit, cancel);
    auto opening = query.open();
    if (!co_await opening) co_return false;
    const std::string subscription = hexString(random.bytes(8));
    query.send(
        nlohmann::json::array({"REQ", subscription, {{"ids", nlohmann::json::array({eventID})}}})
            .dump());
    for (int passed = 0; passed < kReadBackFrames;) {
      auto receiving = query.next();
      const std::optional<std::string> text = co_await receiving;
      if (!text) co_return false;
      switch (readBackFrame(*text, eventID)) {
        case ReadBackFrame::found:
          co_return true;
        case ReadBackFrame::ended:
          co_return false;
        case ReadBackFrame::other:
          ++passed;
          break;
      }
    }
  } catch (const std::exception&) {
  }
  co_return false;
}

RelayHealthBook::ReadBackFrame RelayHealthBook::readBackFrame(std::string_view text,
                                                              const std::string& eventID) {
  try {
    const auto frame = nlohmann::json::parse(text, nullptr, false);
    if (frame.is_discarded() || !frame.is_array() || frame.empty() || !frame[0].is_string()) {
      return ReadBackFrame::ended;
    }
    const std::string& type = frame[0].get_ref<const std::string&>();
    if (type == "EVENT" && frame.size() >= 3 && frame[2].is_object()) {
      const auto id = frame[2].find("id");
      if (id != frame[2].end() && id->is_string() && *id == eventID) return ReadBackFrame::found;
    }
    if (type == "EOSE" || type == "CLOSED") return ReadBackFrame::ended;
    return ReadBackFrame::other;
  } catch (const std::exception&) {
    return ReadBackFrame::ended;
  }
}

}  // namespace ruvo
