// Sealing one pairwise message into a signed kind-1059 event and queueing it, and the user
// operations that cause such a message.
#include <QCoroFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <limits>

#include "crypto/Base64.hpp"
#include "crypto/CryptoError.hpp"
#include "crypto/Hex.hpp"
#include "crypto/KeyDerivation.hpp"
#include "crypto/Random.hpp"
#include "messenger/GroupSupport.hpp"
#include "messenger/Messenger.hpp"
#include "messenger/ReceivedMessages.hpp"
#include "model/ChatGroup.hpp"
#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"
#include "model/OutboxItem.hpp"
#include "model/SealedBox.hpp"
#include "model/SealedValues.hpp"
#include "platform/TaskHandle.hpp"
#include "platform/crypto/PlatformCrypto.hpp"
#include "protocol/Envelope.hpp"
#include "protocol/WireCoding.hpp"
#include "store/EncryptedStore.hpp"
#include "store/VaultServices.hpp"

namespace ruvo {

namespace {

// The most by which an event's created_at is moved back, so that relays cannot tell when it was
// sealed; listeners ask this much further back.
constexpr double createdAtSpread = 172800;
constexpr std::int64_t secondsPerDay = 86400;

// Trims blanks and line ends (ASCII and Unicode white space) from both ends.
std::string trimmed(const std::string& text) {
  const QString trimmedText = QString::fromStdString(text).trimmed();
  return trimmedText.toStdString();
}

// Takes a context and a message id; returns whether an outbox item delivers that message.
bool hasOutboxItem(const ModelContext& context, const QUuid& id) {
  FetchDescriptor<OutboxItem> descriptor;
  descriptor.predicate = [&id](const OutboxItem& item) { return item.messageID() == id; };
  return context.fetchCount(descriptor) > 0;
}

}  // namespace

Date Messenger::currentDate() const {
  return std::chrono::time_point_cast<std::chrono::duration<double>>(clock_->now());
}

double Messenger::randomSeconds(double lower, double upper) {
  // n uniform over 0 ... 2^53, both included: 54 random bits, drawing again above 2^53.
  constexpr std::uint64_t top = std::uint64_t{1} << 53;
  std::uint64_t n = 0;
  do {
    const Bytes bytes = randomBytes(8);
    n = 0;
    for (std::uint8_t byte : bytes) n = (n << 8) | byte;
    n &= (top << 1) - 1;
  } while (n > top);
  if (n == top) return upper;
  return lower + (upper - lower) * (static_cast<double>(n) / static_cast<double>(top));
}

int Messenger::commonFeatureLevel(const Contact& contact) const {
  return static_cast<int>(std::min<std::int64_t>(ownFeatureLevel_, contact.theirFeatureLevel()));
}

std::string Messenger::contactIsolationKey(const Contact& contact) const {
  if (settings.proxyMode() == AppSettings::ProxyMode::direct) return "shared";
  return wire::uuidText(contact.id());
}

std::string Messenger::groupIsolationKey(const ChatGroup& group) const {
  if (settings.proxyMode() == AppSettings::ProxyMode::direct) return "shared";
  return "group-" + wire::uuidText(group.id());
}

std::optional<DoubleRatchet> Messenger::openRatchet(const Contact& contact) const {
  const auto& sealed = contact.sealedRatchet();
  if (!sealed) return std::nullopt;
  try {
    return unsealRatchetState(*sealed);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

QCoro::Task<> Messenger::openRatchetsAhead() {
  std::vector<std::shared_ptr<Contact>> contacts =
      fetchOrNone<Contact>(context, [](const Contact& contact) {
        return contact.state() == Contact::State::connected && contact.sealedRatchet();
      });
  const std::size_t count = std::min(contacts.size(), OpenRatchets::capacity);
  std::partial_sort(contacts.begin(), contacts.begin() + static_cast<std::ptrdiff_t>(count),
                    contacts.end(), [](const auto& a, const auto& b) {
                      return a->lastActivity() > b->lastActivity();
                    });
  struct Opened {
    QUuid contact;
    Bytes sealed;
    DoubleRatchet ratchet;
  };
  std::vector<Opened> opened;
  for (std::size_t i = 0; i < count; ++i) {
    const Bytes& sealed = *contacts[i]->sealedRatchet();
    try {
      opened.push_back({contacts[i]->id(), sealed, openRatchets.open(contacts[i]->id(), sealed)});
    } catch (const std::exception&) {
      // Its first send opens it, as without this.
    }
  }
  if (opened.empty()) co_return;

  // A chat at level 4 whose ratchet has no sparse exchange yet starts one at its next send.
  const bool exchangeWanted =
      !sparseExchangeAhead &&
      std::any_of(opened.begin(), opened.end(), [&](const Opened& entry) {
        const auto contact = contactWithID(entry.contact);
        return contact && commonFeatureLevel(*contact) >= 4 && !entry.ratchet.sparseWanted &&
               !entry.ratchet.sparse;
      });

  QPointer<Messenger> self(this);
  const std::uint64_t stopsAtStart = stops_;
  using Made = std::pair<std::vector<Opened>, std::optional<SparseKEM>>;
  QFuture<Made> making =
      QtConcurrent::run([opened = std::move(opened), exchangeWanted]() mutable {
        for (Opened& entry : opened) {
          try {
            entry.ratchet.makeKeyObjects();
          } catch (const std::exception&) {
            // The send makes them.
          }
        }
        std::optional<SparseKEM> exchange;
        try {
          if (exchangeWanted) exchange = SparseKEM::create();
        } catch (const std::exception&) {
          // The send makes one.
        }
        platform::releaseThreadState();
        return Made{std::move(opened), std::move(exchange)};
      });
  Made made = co_await making;
  // A stop meanwhile let go of every opened state and key: none comes back through this.
  if (!self || self->stops_ != stopsAtStart) co_return;
  if (made.second && !self->sparseExchangeAhead) self->sparseExchangeAhead = std::move(made.second);
  for (Opened& entry : made.first) {
    // A send or a receipt meanwhile stored a newer state: that one stands.
    const auto contact = self->contactWithID(entry.contact);
    if (!contact || contact->sealedRatchet() != entry.sealed) continue;
    self->openRatchets.keep(entry.contact, std::move(entry.sealed), std::move(entry.ratchet));
  }
}

std::shared_ptr<ChatMessage> Messenger::messageWithID(const QUuid& id) const {
  return context.fetchUnique<ChatMessage>(id);
}

std::shared_ptr<Contact> Messenger::contactWithID(const QUuid& id) const {
  return context.fetchUnique<Contact>(id);
}

NostrEvent Messenger::sealedMessageEvent(const std::string& mailbox, ByteView messageKey,
                                         ByteView envelope, Date now) const {
  const double nowSeconds = secondsSince1970(now);
  NostrEvent::Tags tags{
      {"p", mailbox},
      {"expiration",
       std::to_string(static_cast<std::int64_t>(
           nowSeconds + static_cast<double>(settings.retentionDays() * secondsPerDay)))}};
  const auto createdAt = static_cast<std::int64_t>(nowSeconds - randomSeconds(0, createdAtSpread));
  // The signing key lives for this one event; the receiver derives it from the same message key.
  const SchnorrKey signingKey = SchnorrKey::fromSeed(messageKey);
  return NostrEvent::sign(signingKey, createdAt, NostrEvent::kindSealed, std::move(tags),
                          base64Encode(envelope));
}

void Messenger::sendWireMessage(const WireMessage& message, const std::shared_ptr<Contact>& contact,
                                std::optional<QUuid> messageID,
                                const std::optional<FirstMessage>& first) {
  const auto& sealedRatchet = contact->sealedRatchet();
  const auto& sealedAddresses = contact->sealedAddresses();
  if (!sealedRatchet || !sealedAddresses) throw CryptoError(CryptoError::Case::invalidKey);
  DoubleRatchet ratchet = openRatchets.open(contact->id(), *sealedRatchet);
  AddressBook book = unsealAddressBook(*sealedAddresses);

  std::string mailbox;
  if (first) {
    mailbox = first->mailbox;
  } else {
    const Bytes& addressKey = ratchet.sendAddressKey ? *ratchet.sendAddressKey : book.sendKey;
    const std::uint32_t index = book.nextSend;
    const Bytes seed = hkdf(addressKey, {}, "address/" + std::to_string(index), 32);
    mailbox = hexString(SchnorrKey::fromSeed(seed).publicKey());
    book.nextSend = index + 1;
    if (isRunningTests()) sentAddressLog[mailbox] = SentAddress{contact->id(), index};
  }

  const int level = commonFeatureLevel(*contact);
  if (level >= 4) ratchet.requestSparseKEM(sparseExchangeAhead);
  const bool sparse = ratchet.sendChainSparse;
  const Envelope::Kind kind = first ? Envelope::Kind::first : Envelope::Kind::regular;
  const std::optional<Bytes> kemCiphertext =
      first ? std::optional<Bytes>(first->kemCiphertext) : std::nullopt;
  const Bytes associatedData = Envelope::associatedData(kind, mailbox, kemCiphertext, sparse);

  const Bytes padded = message.padded();
  DoubleRatchet::Encrypted sealed = ratchet.encrypt(padded, associatedData, level >= 3);

  Envelope envelope;
  envelope.kind = kind;
  envelope.kemCiphertext = kemCiphertext;
  envelope.header = std::move(sealed.header);
  envelope.body = std::move(sealed.body);
  const Bytes envelopeBytes = sparse ? envelope.paddedBytes(sealed.messageKey) : envelope.bytes();

  const Date now = currentDate();
  const NostrEvent event = sealedMessageEvent(mailbox, sealed.messageKey, envelopeBytes, now);

  Bytes sealedState = sealRatchetState(ratchet);
  contact->setSealedRatchet(sealedState);
  openRatchets.keep(contact->id(), std::move(sealedState), std::move(ratchet));
  contact->setSealedAddresses(sealAddressBook(book));

  auto item =
      OutboxItem::create(event, contact->theirRelays(), messageID, contactIsolationKey(*contact));
  item->setCreatedAt(now);
  context.insert(item);

  if (sendBatchDepth_ > 0) return;
  context.save();
  writeQueuedEvents();

  refreshSubscriptions();
  flushOutbox();
}

void Messenger::sendText(const std::string& text, const std::shared_ptr<Contact>& contact) {
  const std::string body = trimmed(text);
  if (body.empty() || !contact->canSend()) return;
  const Date now = currentDate();
  std::optional<Date> expiresAt;
  if (const auto timer = contact->disappearAfter()) {
    expiresAt = now + std::chrono::duration<double>(static_cast<double>(*timer));
  }
  auto message = ChatMessage::create(QUuid::createUuid(), body, true, now,
                                     ChatMessage::Status::sending, expiresAt);
  message->setContact(contact);
  context.insert(message);
  contact->setLastActivity(currentDate());
  const QUuid id = message->id();
  try {
    sendWireMessage(WireMessage{WireMessage::Text{id, body, now, contact->disappearAfter()}},
                    contact, id);
  } catch (...) {
    markUnsentTextFailed(id);
    throw;
  }
  failTextIfUnwritten(id);
}

void Messenger::failTextIfUnwritten(const QUuid& id) {
  if (!store || store->isWritten()) return;
  QPointer<Messenger> self(this);
  store->whenWritten([self, id](bool written) {
    if (self && !written) self->markUnsentTextFailed(id);
  });
}

void Messenger::markUnsentTextFailed(const QUuid& id) noexcept {
  try {
    // Without an outbox item nothing would ever publish this message, and while the store cannot
    // be written it exists only in memory and is gone at the next start: either way show it
    // failed so the user can retry, instead of "sending" for ever. Once the store writes again,
    // its outbox item publishes it as usual.
    if (hasOutboxItem(context, id) && !(store && store->isWriteFailing())) return;
    if (auto stored = messageWithID(id)) {
      stored->setStatusRaw(rawValue(ChatMessage::Status::failed));
    }
    context.save();
  } catch (const std::exception&) {
    // Kept in the context; the next save stores it.
  }
}

void Messenger::setDisappearingTimer(std::optional<std::int64_t> seconds,
                                     const std::shared_ptr<Contact>& contact) {
  seconds = ownTimer(seconds);
  if (!contact->canSend()) return;
  contact->setDisappearAfter(seconds);
  sendWireMessage(WireMessage{WireMessage::SetTimer{seconds}}, contact);
}

void Messenger::retryMessage(const std::shared_ptr<ChatMessage>& message) {
  if (message->fileState() == ChatMessage::FileState::failed && message->outgoing()) {
    const auto file = message->file();
    if (!file || file->servers.empty() || !hasOutboxItem(context, message->id())) {
      // The upload never finished, or its offer was never queued: run it again (servers that
      // hold every part are not asked again).
      startUpload(message->id());
      return;
    }
  }
  const QUuid id = message->id();
  const bool wasFailed = message->statusRaw() == rawValue(ChatMessage::Status::failed);
  message->setStatusRaw(rawValue(ChatMessage::Status::sending));
  try {
    context.save();
  } catch (const std::exception&) {
  }

  // A text whose sealing failed before it reached the outbox has nothing to publish again:
  // seal it anew under the same id (nothing of the first attempt left this device).
  const auto contact = message->contact();
  const auto group = message->group();
  if (wasFailed && !hasOutboxItem(context, id) && (contact || group) && message->outgoing() &&
      !message->hasFile() && !message->isUnsupported()) {
    try {
      const std::string body = SealedBox::openText(message->sealedBody());
      if (contact) {
        if (!contact->canSend()) throw CryptoError(CryptoError::Case::invalidKey);
        sendWireMessage(
            WireMessage{WireMessage::Text{id, body, message->date(), contact->disappearAfter()}},
            contact, id);
      } else {
        broadcastToGroup(
            GroupWire{GroupWire::Text{id, body, message->date(), group->disappearAfter()}}, group,
            id);
      }
    } catch (const std::exception&) {
      if (auto stored = messageWithID(id)) {
        stored->setStatusRaw(rawValue(ChatMessage::Status::failed));
      }
      try {
        context.save();
      } catch (const std::exception&) {
      }
    }
    return;
  }
  flushOutbox();
}

}  // namespace ruvo
