// Messages the messenger sends by itself. Each waits a random delay per contact and kind, so that
// relays cannot link a reply to what caused it; what comes up during a wait goes out with it.
#include <algorithm>

#include "groups/GroupLookups.hpp"
#include "messenger/Messenger.hpp"
#include "model/ChatGroup.hpp"
#include "model/Contact.hpp"

namespace ruvo {

namespace {

// At most this many ids ride in one receipt, which keeps it well inside the largest bucket.
constexpr std::size_t receiptBatch = 300;

// Hands the ids to send in order, in slices of at most receiptBatch: 650 ids go out as 300, 300
// and 50. An empty list never calls send, so a wait that ends with no ids left produces no
// receipt.
template <typename Send>
void inBatches(const std::vector<QUuid>& ids, Send send) {
  for (std::size_t start = 0; start < ids.size(); start += receiptBatch) {
    const std::size_t end = std::min(ids.size(), start + receiptBatch);
    send(std::vector<QUuid>(ids.begin() + static_cast<std::ptrdiff_t>(start),
                            ids.begin() + static_cast<std::ptrdiff_t>(end)));
  }
}

}  // namespace

// Draws a fresh random delay in seconds for one wait. Features change only the upper bound, so
// theirs falls between 5 and 180 seconds, while a relay update waits from a minute to an hour.
platform::Clock::Duration Messenger::defaultAutomaticDelay(Automatic kind) {
  double lower = 5;
  double upper = 60;
  switch (kind) {
    case Automatic::receipt:
    case Automatic::deletion:
    case Automatic::groupReceipt:
      break;
    case Automatic::hello:
      lower = 2;
      upper = 15;
      break;
    case Automatic::features:
      upper = 180;
      break;
    case Automatic::relays:
      lower = 60;
      upper = 3600;
      break;
  }
  return std::chrono::duration_cast<platform::Clock::Duration>(
      std::chrono::duration<double>(randomSeconds(lower, upper)));
}

void Messenger::scheduleAutomatic(Automatic kind, const std::shared_ptr<Contact>& contact,
                                  std::vector<QUuid> messageIDs) {
  // For receipts the setting is read here, when the message is queued, and not again when the wait
  // ends.
  if (kind == Automatic::receipt && (!settings.sendReceipts() || !contact->canSend())) return;
  if (!settings.delayAutomaticReplies()) {
    sendAutomatic(kind, contact, messageIDs);
    return;
  }
  // Only receipts carry ids into the wait. The other kinds are built from the contact and settings
  // as they stand when the wait ends.
  if (kind == Automatic::receipt) {
    auto& waitingIDs = waitingReceipts[contact->id()];
    waitingIDs.insert(waitingIDs.end(), messageIDs.begin(), messageIDs.end());
  }
  startWaiting(WaitingKey{contact->id(), kind});
}

void Messenger::startWaiting(WaitingKey key) {
  // The earlier wait keeps its moment; what was added meanwhile goes out with it.
  if (waiting.contains(key)) return;
  // The delay is drawn once per wait, so later additions under the same key neither shorten nor
  // extend it.
  const platform::Clock::Duration delay = automaticDelay(key.kind);
  // The messenger may be destroyed while the coroutine sleeps. The guarded pointer turns null
  // then, and the wait ends without touching it.
  QPointer<Messenger> self(this);
  platform::Clock* clock = clock_;
  waiting[key] = platform::TaskHandle::start(
      [self, clock, delay, key](std::shared_ptr<platform::CancelHandle> cancel) -> QCoro::Task<> {
        QCoro::Task<bool> sleeping = clock->sleep(delay, cancel);
        const bool elapsed = co_await sleeping;
        if (!elapsed || cancel->isCancelled() || !self) co_return;
        self->fireAutomatic(key);
      });
}

// Ends the wait for this key and sends what gathered under it. The key and its ids leave their
// maps before anything is sent, so whatever is queued during the send starts a new wait of its
// own.
void Messenger::fireAutomatic(WaitingKey key) {
  if (auto found = waiting.find(key); found != waiting.end()) {
    // The handle is copied because erasing the entry destroys the one in the map. When the wait
    // itself got here, its sleep and cancellation check are already behind it, so cancelling no
    // longer stops this send.
    const platform::TaskHandle task = found->second;
    waiting.erase(found);
    task.cancel();
  }
  std::vector<QUuid> ids;
  // Contacts and groups share waitingReceipts, keyed by the chat's id; the kind in the key tells
  // which of the two that id belongs to.
  if (key.kind == Automatic::receipt || key.kind == Automatic::groupReceipt) {
    if (auto found = waitingReceipts.find(key.contact); found != waitingReceipts.end()) {
      ids = std::move(found->second);
      waitingReceipts.erase(found);
    }
  }
  switch (key.kind) {
    case Automatic::deletion: {
      std::vector<std::function<void()>> actions;
      if (auto found = waitingDeletions.find(key.contact); found != waitingDeletions.end()) {
        // Moved out before running, so an action that queues another deletion cannot change the
        // list under the loop.
        actions = std::move(found->second);
        waitingDeletions.erase(found);
      }
      for (const auto& action : actions) action();
      return;
    }
    case Automatic::groupReceipt:
      // The key holds an id rather than the object, so a group removed during the wait is simply
      // not found and its receipts lapse.
      if (const auto group = groupWithID(key.contact)) sendGroupReceipt(ids, group);
      return;
    default:
      if (const auto contact = contactWithID(key.contact)) {
        try {
          sendAutomatic(key.kind, contact, ids);
        } catch (const std::exception&) {
          // A delayed automatic message is not retried.
        }
      }
      return;
  }
}

void Messenger::sendAutomatic(Automatic kind, const std::shared_ptr<Contact>& contact,
                              const std::vector<QUuid>& messageIDs) {
  // Checked again because the contact's state may have changed during the wait.
  if (!contact->canSend()) return;
  switch (kind) {
    case Automatic::receipt:
      inBatches(messageIDs, [&](std::vector<QUuid> batch) {
        sendWireMessage(WireMessage{WireMessage::Receipt{std::move(batch)}}, contact);
      });
      return;
    case Automatic::hello:
      sendWireMessage(WireMessage{WireMessage::Hello{settings.displayName(), contact->myRelays()}},
                      contact);
      // A hello carries the relays as well, so it counts as announcing them. A send that throws
      // skips this and leaves the old date.
      contact->setRelaysAnnouncedAt(currentDate());
      return;
    case Automatic::features:
      sendFeatures(contact);
      return;
    case Automatic::relays:
      sendWireMessage(WireMessage{WireMessage::UpdateRelays{contact->myRelays()}}, contact);
      contact->setRelaysAnnouncedAt(currentDate());
      return;
    // fireAutomatic handles these two kinds itself, so nothing is sent for them here.
    case Automatic::deletion:
    case Automatic::groupReceipt:
      return;
  }
}

// Tells the contact our feature level only when it is higher than the one last told: with 3 told
// and 3 our own, nothing goes out.
void Messenger::sendFeatures(const std::shared_ptr<Contact>& contact) {
  if (!contact->canSend() || contact->toldFeatureLevel() >= ownFeatureLevel_) return;
  const std::int64_t told = contact->toldFeatureLevel();
  contact->setToldFeatureLevel(ownFeatureLevel_);
  try {
    sendWireMessage(WireMessage{WireMessage::Supports{ownFeatureLevel_}}, contact);
  } catch (const std::exception&) {
    // The next start announces the level again.
    contact->setToldFeatureLevel(told);
  }
}

// The group counterpart of scheduleAutomatic for receipts: same setting, same waiting list, but
// sent as a broadcast.
void Messenger::queueGroupReceipt(const std::vector<QUuid>& messageIDs,
                                  const std::shared_ptr<ChatGroup>& group) {
  if (!settings.sendReceipts() || !group->canSend()) return;
  if (!settings.delayAutomaticReplies()) {
    sendGroupReceipt(messageIDs, group);
    return;
  }
  auto& waitingIDs = waitingReceipts[group->id()];
  waitingIDs.insert(waitingIDs.end(), messageIDs.begin(), messageIDs.end());
  startWaiting(WaitingKey{group->id(), Automatic::groupReceipt});
}

void Messenger::sendGroupReceipt(const std::vector<QUuid>& messageIDs,
                                 const std::shared_ptr<ChatGroup>& group) {
  inBatches(messageIDs, [&](std::vector<QUuid> batch) {
    try {
      broadcastToGroup(GroupWire{GroupWire::Receipt{std::move(batch)}}, group, std::nullopt);
    } catch (const std::exception&) {
      // The next batch still goes.
    }
  });
}

// Taken before a step that may be undone; passing the result to dropReceiptsSince afterwards
// removes what that step queued.
std::size_t Messenger::waitingReceiptCount(const QUuid& chat) const {
  const auto found = waitingReceipts.find(chat);
  return found == waitingReceipts.end() ? 0 : found->second.size();
}

// Works because new ids are appended at the end: with 3 waiting before and 5 now, the last 2 go. A
// list already that short is left alone, and the running wait is not cancelled.
void Messenger::dropReceiptsSince(const QUuid& chat, std::size_t count) {
  if (auto found = waitingReceipts.find(chat);
      found != waitingReceipts.end() && found->second.size() > count) {
    found->second.resize(count);
  }
}

}  // namespace ruvo
