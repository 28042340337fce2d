// The outbox: every sealed event is on disk before it is published, each due item is published
// by a task of its own, and the results move the item and its message along.
#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "messenger/Messenger.hpp"
#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"
#include "model/OutboxItem.hpp"
#include "platform/TaskHandle.hpp"
#include "protocol/WireCoding.hpp"
#include "store/EncryptedStore.hpp"

namespace ruvo {

namespace {

constexpr double outboxSecondsPerDay = 86400;
// The one republish of a message to a contact who sends receipts comes this long after its
// first accepted publication.
constexpr double earliestRepublish = 10800;
constexpr double latestRepublish = 21600;
// A failing message shows as failed after this many failed publications.
constexpr std::int64_t attemptsBeforeFailed = 3;

bool hasRawStatus(const ChatMessage& message, MessageStatus status) {
  return message.statusRaw() == rawValue(status);
}

}  // namespace

void Messenger::flushOutbox() {
  // Nothing leaves before it is on disk: what is queued now goes once the write holding it is
  // done (an item queued meanwhile waits for the write of its own).
  if (store && !store->isWritten()) {
    std::set<std::string> queued;
    try {
      for (const auto& item : context.fetch<OutboxItem>()) queued.insert(item->eventID());
    } catch (const std::exception&) {
      return;
    }
    store->writeInBackground();
    QPointer<Messenger> self(this);
    store->whenWritten([self, queued = std::move(queued)](bool written) {
      if (self && written) self->publishOutbox(&queued);
    });
    return;
  }
  publishOutbox(nullptr);
}

void Messenger::failMessagesWithoutOutboxItem(const Messages* candidates) noexcept {
  try {
    // The chat's file is written before the file holding the outbox item and the ratchet: a
    // crash between the two leaves a message sending that nothing will publish. Its ratchet did
    // not move on, so a retry seals it anew safely.
    std::set<QUuid> queued;
    for (const auto& item : context.fetch<OutboxItem>()) {
      if (const auto& id = item->messageID()) queued.insert(*id);
    }
    const auto stranded = messagesWhere(
        [&queued](const ChatMessage& message) {
          // A file still uploading is offered by its upload, which the start resumes.
          return message.outgoing() && hasRawStatus(message, MessageStatus::sending) &&
                 message.fileStateRaw() != rawValue(ChatMessage::FileState::uploading) &&
                 (message.contact() || message.group()) && !queued.contains(message.id());
        },
        candidates);
    if (stranded.empty()) return;
    for (const auto& message : stranded) {
      message->setStatusRaw(rawValue(MessageStatus::failed));
      // An offer lost this way is sent again by a retry of its upload.
      if (message->hasFile()) message->setFileStateRaw(rawValue(ChatMessage::FileState::failed));
    }
    context.save();
  } catch (const std::exception&) {
    // A failed fetch leaves them for the next start; a failed save keeps them for the next save.
  }
}

void Messenger::writeQueuedEvents() {
  if (store && store->isWriteFailing()) store->flush();
}

void Messenger::publishOutbox(const std::set<std::string>* only) {
  std::vector<std::shared_ptr<OutboxItem>> items;
  try {
    FetchDescriptor<OutboxItem> oldestFirst;
    oldestFirst.sortBy = [](const OutboxItem& a, const OutboxItem& b) {
      return a.createdAt() < b.createdAt();
    };
    items = context.fetch<OutboxItem>(oldestFirst);
  } catch (const std::exception&) {
    return;
  }
  const Date now = currentDate();
  const bool direct = settings.proxyMode() == AppSettings::ProxyMode::direct;
  // Events read for items no longer queued are let go.
  if (!outboxEvents.empty()) {
    std::unordered_set<std::string_view> queued;
    for (const auto& item : items) queued.insert(item->eventID());
    std::erase_if(outboxEvents,
                  [&](const auto& entry) { return !queued.contains(entry.first); });
  }
  for (const auto& item : items) {
    const std::string eventID = item->eventID();
    if (inFlight.contains(eventID) || (only && !only->contains(eventID))) continue;
    const Bytes& json = item->eventJSON();
    auto read = outboxEvents.find(eventID);
    if (read == outboxEvents.end() || read->second.json != json) {
      std::shared_ptr<const NostrEvent> made = item->takeMadeEvent();
      if (!made) {
        try {
          made = std::make_shared<const NostrEvent>(
              NostrEvent::fromJson(wire::Json::parse(json.begin(), json.end())));
        } catch (const std::exception&) {
          outboxEvents.erase(eventID);
          context.remove(item);
          continue;
        }
      }
      read = outboxEvents.insert_or_assign(eventID, OutboxEvent{json, std::move(made)}).first;
    }
    NostrEvent event = *read->second.event;
    if (item->republishAt() && !republishIsDue(item, now)) continue;
    inFlight.insert(eventID);
    std::string isolation = direct ? std::string("shared") : item->isolation();
    QPointer<Messenger> self(this);
    platform::TaskHandle::start(
        [self, event = std::move(event), itemRelays = item->relays(),
         isolation = std::move(isolation), eventID,
         messageID = item->messageID()](std::shared_ptr<platform::CancelHandle>) -> QCoro::Task<> {
          if (!self) co_return;
          QCoro::Task<> publishing =
              self->publishOutboxItem(event, itemRelays, isolation, eventID, messageID);
          co_await publishing;
        });
  }
}

QCoro::Task<> Messenger::publishOutboxItem(NostrEvent event, std::vector<std::string> itemRelays,
                                           std::string isolation, std::string eventID,
                                           std::optional<QUuid> messageID) {
  QPointer<Messenger> self(this);
  QCoro::Task<int> publishing =
      relays->publish(std::move(event), std::move(itemRelays), std::move(isolation));
  const int accepted = co_await publishing;
  if (!self) co_return;
  inFlight.erase(eventID);
  // A receipt may have deleted the item meanwhile.
  const auto item = context.fetchUnique<OutboxItem>(eventID);
  if (!item) co_return;
  const Date now = currentDate();
  if (accepted == 0) {
    item->setAttempts(item->attempts() + 1);
    if (item->attempts() > attemptsBeforeFailed && messageID) {
      const auto message = messageWithID(*messageID);
      if (message && hasRawStatus(*message, MessageStatus::sending)) {
        message->setStatusRaw(rawValue(MessageStatus::failed));
      }
    }
    const auto retention = std::chrono::duration<double>(
        static_cast<double>(settings.retentionDays()) * outboxSecondsPerDay);
    if (item->createdAt() + retention < now) context.remove(item);
  } else {
    if (messageID) {
      const auto message = messageWithID(*messageID);
      if (message && (hasRawStatus(*message, MessageStatus::sending) ||
                      hasRawStatus(*message, MessageStatus::failed))) {
        message->setStatusRaw(rawValue(MessageStatus::sent));
      }
    }
    settleAcceptedItem(item, now);
  }
  try {
    context.save();
  } catch (const std::exception&) {
    // The changes stay in the context for the next save.
  }
}

void Messenger::settleAcceptedItem(const std::shared_ptr<OutboxItem>& item, Date now) {
  if (item->republishAt()) {
    context.remove(item);
    return;
  }
  // One more publication later helps a contact who sends receipts and missed this one; a
  // contact who never acknowledged anything would not tell us either way.
  bool keep = false;
  if (const auto id = item->messageID()) {
    const auto message = messageWithID(*id);
    if (message && message->outgoing() && hasRawStatus(*message, MessageStatus::sent)) {
      const auto contact = message->contact();
      if (contact && contact->state() == Contact::State::connected) {
        const auto& messages = contact->messages();
        keep = std::any_of(messages.begin(), messages.end(), [](const auto& other) {
          return other->outgoing() && hasRawStatus(*other, MessageStatus::delivered);
        });
      }
    }
  }
  if (!keep) {
    context.remove(item);
    return;
  }
  item->setRepublishAt(
      now + std::chrono::duration<double>(randomSeconds(earliestRepublish, latestRepublish)));
  item->setAttempts(0);
}

bool Messenger::republishIsDue(const std::shared_ptr<OutboxItem>& item, Date now) {
  const auto at = item->republishAt();
  if (!at || *at > now) return false;
  std::shared_ptr<Contact> contact;
  if (const auto id = item->messageID()) {
    const auto message = messageWithID(*id);
    if (message && hasRawStatus(*message, MessageStatus::sent)) contact = message->contact();
  }
  if (!contact || contact->state() != Contact::State::connected || contact->theirRelays().empty()) {
    context.remove(item);
    return false;
  }
  item->setRelays(contact->theirRelays());
  return true;
}

QCoro::Task<bool> Messenger::retryAfterServerCheck() {
  QPointer<Messenger> self(this);
  platform::Clock* clock = clock_;
  const Date start = currentDate();
  const std::uint64_t stopsAtStart = stops_;
  while (self && self->isCheckingRelays()) {
    QCoro::Task<bool> pause = clock->sleep(std::chrono::milliseconds(250));
    co_await pause;
  }
  // A stop meanwhile ends the retry: the stopped messenger checks nothing and sends nothing.
  if (!self || stops_ != stopsAtStart) co_return false;
  QCoro::Task<> check = checkServerHealth();
  co_await check;
  if (!self || stops_ != stopsAtStart) co_return false;
  flushOutbox();
  const Date earliest = start - std::chrono::duration<double>(60);
  for (const auto& [url, record] : settings.relayHealth().records) {
    if (record.lastSuccess && *record.lastSuccess >= earliest) co_return true;
  }
  co_return false;
}

}  // namespace ruvo
