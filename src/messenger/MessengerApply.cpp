// Applying an opened pairwise message to the contact, its messages and the outbox; placeholders
// for messages of unknown cases; and the deletion requests that ask relays to drop what arrived.
#include <QPointer>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "crypto/CryptoError.hpp"
#include "crypto/SchnorrKey.hpp"
#include "groups/GroupText.hpp"
#include "messenger/Messenger.hpp"
#include "messenger/ReceivedMessages.hpp"
#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"
#include "model/FileAttachment.hpp"
#include "model/OutboxItem.hpp"
#include "model/SafeFileName.hpp"
#include "model/SealedBox.hpp"
#include "model/SealedValues.hpp"
#include "protocol/ServerAddressPolicy.hpp"
#include "store/EncryptedStore.hpp"

namespace ruvo {

namespace {

// The name an accepted invitation's contact starts with, until its hello tells the real one.
constexpr std::string_view placeholderContactName = "New contact";

using Seconds = std::chrono::duration<double>;

// Takes relay texts from a contact; keeps, in order, the wss URLs with a public host.
std::vector<std::string> usableRelays(const std::vector<std::string>& relays) {
  std::vector<std::string> kept;
  for (const auto& relay : relays) {
    if (isValidRelayURL(relay) && hasPublicHost(relay)) kept.push_back(relay);
  }
  return kept;
}

bool sameContact(const std::shared_ptr<Contact>& a, const std::shared_ptr<Contact>& b) {
  return a && b && a->id() == b->id();
}

}  // namespace

void Messenger::applyWireMessage(const WireMessage& message,
                                 const std::shared_ptr<Contact>& contact) {
  const Date now = currentDate();

  if (const auto* hello = std::get_if<WireMessage::Hello>(&message.value)) {
    const Contact::State before = contact->state();
    const std::string name = cleanName(hello->name);
    // A name the user gave is never overwritten by what the other side calls itself.
    if (!name.empty() && contact->name() == placeholderContactName) contact->setName(name);
    if (auto relayList = usableRelays(hello->relays); !relayList.empty()) {
      contact->setTheirRelays(std::move(relayList));
    }
    if (before == Contact::State::invited || before == Contact::State::connecting) {
      contact->setState(Contact::State::connected);
    }
    contact->setLastActivity(now);
    // This side made the invitation and has just completed the handshake: answer the hello.
    if (before == Contact::State::invited) scheduleAutomatic(Automatic::hello, contact, {});
    if (contact->toldFeatureLevel() < ownFeatureLevel()) {
      scheduleAutomatic(Automatic::features, contact, {});
    }
    return;
  }

  if (const auto* text = std::get_if<WireMessage::Text>(&message.value)) {
    // A second copy of a text (resent, or replayed under another event) changes nothing.
    if (messageWithID(text->id)) return;
    auto received = ChatMessage::create(text->id, firstCharacters(text->body, bodyCharacterLimit),
                                        false, std::min(text->sentAt, now), MessageStatus::received,
                                        expiryFrom(text->ttl, now));
    received->setContact(contact);
    context.insert(received);
    contact->setUnreadCount(contact->unreadCount() + 1);
    contact->setLastActivity(now);
    scheduleAutomatic(Automatic::receipt, contact, {text->id});
    if (onIncomingText) onIncomingText(contact, received);
    return;
  }

  if (const auto* receipt = std::get_if<WireMessage::Receipt>(&message.value)) {
    const std::size_t count = std::min(receipt->ids.size(), receiptIDLimit);
    for (std::size_t i = 0; i < count; ++i) {
      const QUuid& id = receipt->ids[i];
      const std::shared_ptr<ChatMessage> sent = messageWithID(id);
      // Only this contact can confirm this contact's messages.
      if (!sent || !sent->outgoing() || !sameContact(sent->contact(), contact)) continue;
      sent->setStatusRaw(rawValue(MessageStatus::delivered));
      try {
        FetchDescriptor<OutboxItem> descriptor;
        descriptor.predicate = [&id](const OutboxItem& item) { return item.messageID() == id; };
        // Copies kept only for a later republish are no longer needed; an item still waiting
        // for its first publication stays.
        for (const auto& item : context.fetch(descriptor)) {
          if (item->republishAt()) context.remove(item);
        }
      } catch (const std::exception&) {
        // A failed fetch deletes nothing.
      }
    }
    return;
  }

  if (const auto* update = std::get_if<WireMessage::UpdateRelays>(&message.value)) {
    if (auto relayList = usableRelays(update->relays); !relayList.empty()) {
      contact->setTheirRelays(std::move(relayList));
    }
    return;
  }

  if (const auto* timer = std::get_if<WireMessage::SetTimer>(&message.value)) {
    contact->setDisappearAfter(clampedTimer(timer->seconds));
    return;
  }

  if (const auto* file = std::get_if<WireMessage::File>(&message.value)) {
    auto received = receivedFileOffer(file->offer, now);
    if (!received) return;
    received->setContact(contact);
    context.insert(received);
    contact->setUnreadCount(contact->unreadCount() + 1);
    contact->setLastActivity(now);
    scheduleAutomatic(Automatic::receipt, contact, {received->id()});
    if (onIncomingText) onIncomingText(contact, received);
    // Decided on what would be fetched, not on what the sender says the file is.
    std::int64_t partsSize = 0;
    for (const FilePart& part : file->offer.parts) partsSize += part.size;
    if (partsSize <= settings.autoDownloadMB() * 1048576) downloadFile(received);
    return;
  }

  if (const auto* supports = std::get_if<WireMessage::Supports>(&message.value)) {
    const std::int64_t before = contact->theirFeatureLevel();
    const std::int64_t level = std::max<std::int64_t>(supports->featureLevel, 1);
    contact->setTheirFeatureLevel(level);
    if (before <= 2 && level >= 3) announcePostQuantumKeys();
    return;
  }

  if (std::holds_alternative<WireMessage::Goodbye>(message.value)) {
    contact->setState(Contact::State::ended);
    return;
  }

  // The group cases.
  handleGroupManagement(message, contact);
}

std::shared_ptr<ChatMessage> Messenger::receivedFileOffer(const FileOffer& offer,
                                                         Date now) const {
  if (!offer.isAcceptable()) return nullptr;
  const std::optional<FileOffer> accepted = acceptedOffer(offer);
  if (!accepted || messageWithID(accepted->id)) return nullptr;
  return receivedFileMessage(*accepted, now);
}

void Messenger::storeUnsupportedMessage(ByteView plaintext,
                                        const std::shared_ptr<Contact>& contact) {
  const Date now = currentDate();
  const auto& timer = contact->disappearAfter();
  const std::optional<Date> expiresAt =
      timer ? std::optional<Date>(now + Seconds(static_cast<double>(*timer))) : std::nullopt;
  auto placeholder = ChatMessage::create(QUuid::createUuid(), unsupportedText, false, now,
                                         MessageStatus::received, expiresAt);
  // Kept sealed, so that a later version can read it again.
  placeholder->setSealedUnsupported(SealedBox::seal(plaintext));
  placeholder->setContact(contact);
  context.insert(placeholder);
  contact->setUnreadCount(contact->unreadCount() + 1);
  contact->setLastActivity(now);
  if (onIncomingText) onIncomingText(contact, placeholder);
}

void Messenger::queueDeletionRequest(const NostrEvent& event, ByteView messageKey,
                                     const std::shared_ptr<Contact>& contact) {
  try {
    const Date now = currentDate();
    // The key the author signed the event with: relays that check authorship accept it.
    const SchnorrKey author = SchnorrKey::fromSeed(messageKey);
    NostrEvent request =
        NostrEvent::sign(author, static_cast<std::int64_t>(std::floor(secondsSince1970(now))),
                         NostrEvent::kindDeletion, {{"e", event.id}, {"k", "1059"}}, "");
    std::vector<std::string> relayList = contact->listeningRelays(now);
    std::string isolation = contactIsolationKey(*contact);

    if (!settings.delayAutomaticReplies()) {
      publishDeletionRequest(store, *relays, std::move(request), std::move(relayList),
                             std::move(isolation));
      return;
    }
    // Every deletion request of one contact goes out at one moment.
    QPointer<RelayPool> pool(relays.get());
    EncryptedStore* encryptedStore = store;
    waitingDeletions[contact->id()].push_back([pool, encryptedStore, request = std::move(request),
                                               relayList = std::move(relayList),
                                               isolation = std::move(isolation)] {
      if (pool) publishDeletionRequest(encryptedStore, *pool, request, relayList, isolation);
    });
    startWaiting(WaitingKey{contact->id(), Automatic::deletion});
  } catch (const std::exception&) {
    // A request that cannot be made is dropped: the relays expire the event anyway.
  }
}

void Messenger::publishDeletionRequest(EncryptedStore* store, RelayPool& pool, NostrEvent event,
                                       std::vector<std::string> relayList, std::string isolation) {
  QPointer<RelayPool> target(&pool);
  auto publish = [target, event = std::move(event), relayList = std::move(relayList),
                  isolation = std::move(isolation)] {
    platform::TaskHandle::start(
        [target, event, relayList,
         isolation](std::shared_ptr<platform::CancelHandle>) -> QCoro::Task<> {
          if (!target) co_return;
          // Published once; how many relays accepted does not matter.
          QCoro::Task<int> publishing = target->publish(event, relayList, isolation);
          co_await publishing;
        });
  };
  // Nothing leaves before the state it follows from is on disk. Written on the writer's thread:
  // a receiving chat must not wait for the disk's syncs at every deletion.
  if (store && !store->isWritten()) {
    store->writeInBackground();
    store->whenWritten([publish = std::move(publish)](bool written) {
      if (written) publish();
    });
    return;
  }
  publish();
}

}  // namespace ruvo
