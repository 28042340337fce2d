// What the relay pool is told to keep: the listeners of every chat and running catch-up scan, and
// the relays that sending keeps connected. Recomputed as a whole at every refresh, never patched;
// the routing maps and the key cache that receiving uses are brought to what the refresh plans on
// the way: entries it plans again stay, others are made, and the rest are swept out.
#include <QCoroFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "crypto/Hex.hpp"
#include "crypto/KeyDerivation.hpp"
#include "crypto/SecretBytes.hpp"
#include "messenger/GroupSupport.hpp"
#include "messenger/Messenger.hpp"
#include "model/ChatGroup.hpp"
#include "model/Contact.hpp"
#include "model/OutboxItem.hpp"
#include "model/SealedBox.hpp"
#include "model/SealedValues.hpp"
#include "platform/crypto/PlatformCrypto.hpp"
#include "protocol/WireCoding.hpp"

namespace ruvo {

namespace {

using namespace std::chrono_literals;

// The most by which a sender moves an event's created_at back; listeners ask this much earlier.
constexpr double subscriptionCreatedAtSpread = 172800;
constexpr double subscriptionSecondsPerDay = 86400;
// A burst of incoming messages becomes one planning this long after its first request.
constexpr auto refreshDebounce = 150ms;

// Takes the address key of a spot (its book's receive key when the spot has none) and its
// index; returns the mailbox key that the sending side derives for that index.
SchnorrKey pairwiseMailboxKey(ByteView addressKey, std::uint32_t index) {
  Bytes seed = hkdf(addressKey, {}, "address/" + std::to_string(index), 32);
  SchnorrKey key = SchnorrKey::fromSeed(seed);
  wipe(seed);
  return key;
}

std::string pairwiseCacheKey(const QUuid& contact, const AddressBook::Spot& spot) {
  return wire::uuidText(contact) + ":" + spot.identifier();
}

// Contacts whose mailboxes are listened for: all but the blocked, the ended and unknown states.
bool isListenedFor(const Contact& contact) {
  const std::optional<Contact::State> state = contactStateFromRaw(contact.stateRaw());
  return state && *state != Contact::State::blocked && *state != Contact::State::ended;
}

std::string groupCacheKey(const QUuid& group, const GroupSession::Address& address) {
  return "g:" + wire::uuidText(group) + ":" + std::to_string(address.epoch) + ":" +
         wire::uuidText(address.sender) + ":" + std::to_string(address.index);
}

// Takes a session and one of its listening addresses; returns the mailbox key, or nothing when
// the session no longer holds the address's epoch.
std::optional<SchnorrKey> groupMailboxKey(const GroupSession& session,
                                          const GroupSession::Address& address) {
  if (session.current.number == address.epoch) {
    return GroupSession::mailbox(address, session.current.addressKey);
  }
  for (const GroupSession::EpochState& epoch : session.previous) {
    if (epoch.number == address.epoch) return GroupSession::mailbox(address, epoch.addressKey);
  }
  return std::nullopt;
}

// Takes a contact; returns its invitation mailbox key, or nothing when it has none that opens.
std::optional<SchnorrKey> invitationKey(const Contact& contact) {
  const auto& sealed = contact.sealedInviteMailboxKey();
  if (!contact.inviteMailbox() || !sealed) return std::nullopt;
  try {
    Bytes secret = SealedBox::open(*sealed);
    std::optional<SchnorrKey> key;
    try {
      key = SchnorrKey::fromSecret(secret);
    } catch (const std::exception&) {
    }
    wipe(secret);
    return key;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Takes hex text and bytes; returns whether the text is the lowercase hex of exactly those bytes.
bool isHexOf(std::string_view hex, ByteView bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  if (hex.size() != bytes.size() * 2) return false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (hex[2 * i] != digits[bytes[i] >> 4] || hex[2 * i + 1] != digits[bytes[i] & 0x0F]) {
      return false;
    }
  }
  return true;
}

// Takes a contact's kept inputs and the number of the planning before this one; returns whether
// that planning recorded where their spots' keys and routes sit and every key entry still holds
// the key it found (a key replaced since has another mailbox, routed anew). Never throws.
bool keptEntriesHold(const ListeningInputs::Inputs& inputs, std::uint64_t previousPlanning) {
  const std::size_t spots = inputs.spots.size();
  if (inputs.plannedIn != previousPlanning || inputs.keyEntries.size() != spots ||
      inputs.keys.size() != spots || inputs.routes.size() != spots) {
    return false;
  }
  for (std::size_t i = 0; i < spots; ++i) {
    // Copies of a key share its public half: the same address is the same key.
    if (&inputs.keyEntries[i]->second.publicKey() != &inputs.keys[i].publicKey()) return false;
  }
  return true;
}

// The entries of one hash map (a routing map or the key cache) that a planning made or found as
// it plans them, known by the address of their key, which stays put while the entry stays.
class PlannedEntries {
 public:
  // Takes the number of entries expected and the room of the table the sweep fills (kept by the
  // caller between plannings).
  PlannedEntries(std::size_t expected, std::vector<const std::string*>& table) : table_(table) {
    keys_.reserve(expected);
  }
  void add(const std::string& key) { keys_.push_back(&key); }

  // Takes the map the entries are in; erases every entry of it that was not planned, so that it
  // holds exactly what a planning from an empty map would have put in it. Never throws beyond
  // allocation.
  template <typename Map>
  void sweep(Map& map) {
    // The planned addresses in a table of their own, so that nothing is sorted: a planning at
    // every send plans an entry for every spot of every chat.
    std::size_t size = 16;
    shift_ = 60;
    while (size < 2 * keys_.size()) {
      size *= 2;
      --shift_;
    }
    table_.assign(size, nullptr);
    std::size_t distinct = 0;
    for (const std::string* key : keys_) {
      const std::string*& slot = slotOf(key);
      if (slot == nullptr) {
        slot = key;
        ++distinct;
      }
    }
    if (distinct == map.size()) return;  // every entry of the map was planned
    std::erase_if(map, [&](const auto& entry) { return slotOf(&entry.first) == nullptr; });
  }

 private:
  // Takes an address; returns the slot of the table that holds it, or the empty one where it
  // would go.
  const std::string*& slotOf(const std::string* key) {
    const std::size_t mask = table_.size() - 1;
    std::size_t at = static_cast<std::size_t>(
        (static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key)) *
         0x9E3779B97F4A7C15ull) >>
        shift_);
    while (table_[at] != nullptr && table_[at] != key) at = (at + 1) & mask;
    return table_[at];
  }

  std::vector<const std::string*> keys_;
  std::vector<const std::string*>& table_;
  int shift_ = 60;  // keeps the top bits of a product: as many as the table has slots
};

}  // namespace

Date Messenger::listeningFloor(Date now) const {
  const double reach = static_cast<double>(settings.retentionDays()) * subscriptionSecondsPerDay +
                       subscriptionCreatedAtSpread;
  return now - std::chrono::duration<double>(reach);
}

void Messenger::refreshSubscriptions() {
  if (subscriptionRefresh) {
    subscriptionRefresh->cancel();
    subscriptionRefresh.reset();
  }
  const Date now = currentDate();
  // Planning also rebuilds the routing maps, so it runs while stopped too; but a stopped
  // messenger keeps no connection, so the pool hears of it only at the next start.
  const ActiveGroups groups = openActiveGroups();
  std::vector<Listener> listeners = plannedListeners(now, groups);
  SendTargets targets = sendTargets(groups);
  if (running_) {
    std::swap(relays->listeners, listeners);
    relays->sendTargets = std::move(targets);
    relays->apply();
  }
  listeners.clear();
  spareListeners = std::move(listeners);
}

void Messenger::scheduleSubscriptionRefresh() {
  // A pending refresh absorbs the request and keeps its moment.
  if (subscriptionRefresh) return;
  QPointer<Messenger> self(this);
  platform::Clock* clock = clock_;
  subscriptionRefresh = platform::TaskHandle::start(
      [self, clock](std::shared_ptr<platform::CancelHandle> cancel) -> QCoro::Task<> {
        QCoro::Task<bool> sleeping = clock->sleep(refreshDebounce, cancel);
        co_await sleeping;
        if (cancel->isCancelled() || !self) co_return;
        self->subscriptionRefresh.reset();
        self->refreshSubscriptions();
      });
}

Messenger::ActiveGroups Messenger::openActiveGroups() {
  ActiveGroups groups;
  for (auto& group : fetchOrNone<ChatGroup>(context, groupIsActive)) {
    std::optional<GroupSession> session = openGroupSession(*group);
    groups.emplace_back(std::move(group), std::move(session));
  }
  return groups;
}

std::vector<Listener> Messenger::plannedListeners(Date now) {
  return plannedListeners(now, openActiveGroups());
}

std::vector<Listener> Messenger::plannedListeners(Date now, const ActiveGroups& groups) {
  const bool direct = settings.proxyMode() == AppSettings::ProxyMode::direct;
  const Date floor = listeningFloor(now);
  const auto spread = std::chrono::duration<double>(subscriptionCreatedAtSpread);
  std::vector<Listener> listeners = std::exchange(spareListeners, {});
  listeners.clear();
  // Most of what a planning routes and derives is what the last one did: those entries are left
  // as they are instead of being made anew (every send plans every contact).
  PlannedEntries plannedMailboxes(addressMap.size(), plannedTable);
  PlannedEntries plannedGroupMailboxes(groupAddressMap.size(), plannedTable);
  PlannedEntries plannedKeys(keyCache.size(), plannedTable);
  std::vector<QUuid> known;
  std::vector<QUuid> live;
  // The planning before this one recorded where the spots of the inputs it went through sit.
  const std::uint64_t previousPlanning = plannings;
  const std::uint64_t planning = ++plannings;

  // Takes an entry of the routing map and the spot it routes to; makes the spot its owner (if it
  // is not already) and counts the entry as planned.
  const auto own = [&](std::pair<const std::string, MailboxOwner>& entry, const QUuid& contact,
                       std::optional<std::uint32_t> index,
                       const std::optional<Bytes>& addressKey) {
    MailboxOwner& owner = entry.second;
    if (owner.contact != contact || owner.index != index || owner.addressKey != addressKey) {
      owner = MailboxOwner{contact, index, addressKey};
    }
    plannedMailboxes.add(entry.first);
  };
  const auto route = [&](const std::string& mailbox, const QUuid& contact,
                         std::optional<std::uint32_t> index,
                         const std::optional<Bytes>& addressKey) {
    const auto entry = addressMap.try_emplace(mailbox).first;
    own(*entry, contact, index, addressKey);
    return &*entry;
  };

  const std::vector<std::shared_ptr<Contact>> contacts = fetchOrNone<Contact>(context);
  known.reserve(contacts.size());
  live.reserve(contacts.size());
  for (const auto& contact : contacts) {
    const QUuid id = contact->id();
    known.push_back(id);
    if (!isListenedFor(*contact)) continue;
    live.push_back(id);

    std::vector<SchnorrKey> keys;
    std::set<std::string> everyRelay;

    if (std::optional<SchnorrKey> invitation = invitationKey(*contact)) {
      keys.push_back(std::move(*invitation));
      route(*contact->inviteMailbox(), id, std::nullopt, std::nullopt);
      if (!direct) everyRelay.insert(*contact->inviteMailbox());
    }

    // Without a book that opens: no listening window, and the scan is neither ended nor used.
    if (const ListeningInputs::Inputs* book = listeningInputsOf(*contact)) {
      const std::size_t spots = book->spots.size();
      keys.reserve(keys.size() + spots);
      if (keptEntriesHold(*book, previousPlanning)) {
        // The same inputs as the last planning, whose entries its sweep kept: the same keys
        // and routes, found where they were, each route owned as `route` owns it.
        for (std::size_t i = 0; i < spots; ++i) {
          const AddressBook::Spot& spot = book->spots[i];
          const auto& [name, key] = *book->keyEntries[i];
          plannedKeys.add(name);
          keys.push_back(key);
          own(*book->routes[i], id, spot.index, spot.addressKey);
          const std::string& mailbox = book->routes[i]->first;
          if (!direct && static_cast<std::int64_t>(spot.index) < book->highestReceived) {
            everyRelay.insert(mailbox);
          }
        }
      } else {
        if (book->cacheKeys.size() != spots) {
          book->cacheKeys.clear();
          for (const AddressBook::Spot& spot : book->spots) {
            book->cacheKeys.push_back(pairwiseCacheKey(id, spot));
          }
        }
        book->mailboxes.resize(spots);
        book->keyEntries.clear();
        book->keys.clear();
        book->routes.clear();
        for (std::size_t i = 0; i < spots; ++i) {
          const AddressBook::Spot& spot = book->spots[i];
          // The cached key when the last planning (or receiving since) derived it, else a new
          // one.
          auto cached = keyCache.find(book->cacheKeys[i]);
          if (cached == keyCache.end()) {
            cached = keyCache
                         .emplace(book->cacheKeys[i],
                                  pairwiseMailboxKey(spot.addressKey ? ByteView(*spot.addressKey)
                                                                     : ByteView(book->receiveKey),
                                                     spot.index))
                         .first;
          }
          plannedKeys.add(cached->first);
          std::string& mailbox = book->mailboxes[i];
          if (!isHexOf(mailbox, cached->second.publicKey())) {
            mailbox = hexString(cached->second.publicKey());
          }
          keys.push_back(cached->second);
          book->keyEntries.push_back(&*cached);
          book->keys.push_back(cached->second);
          book->routes.push_back(route(mailbox, id, spot.index, spot.addressKey));
          if (!direct && static_cast<std::int64_t>(spot.index) < book->highestReceived) {
            everyRelay.insert(mailbox);
          }
        }
      }
      book->plannedIn = planning;

      if (auto scan = scans.find(id); scan != scans.end()) {
        if (scan->second.endsAt <= now) {
          scans.erase(scan);
        } else {
          const CatchUpScan& running = scan->second;
          const std::size_t pairs = std::min(running.spots.size(), running.keys.size());
          for (std::size_t i = 0; i < pairs; ++i) {
            const AddressBook::Spot& spot = running.spots[i];
            // Spots inside the window are routed by the window's own entries.
            if (static_cast<std::int64_t>(spot.index) <= book->highestReceived + 6) continue;
            route(hexString(running.keys[i].publicKey()), id, spot.index, spot.addressKey);
          }
          std::vector<Listener> due = running.dueListeners(now);
          listeners.insert(listeners.end(), std::make_move_iterator(due.begin()),
                           std::make_move_iterator(due.end()));
        }
      }
    }

    if (keys.empty()) continue;
    const std::vector<std::string> contactRelays = contact->listeningRelays(now);
    if (direct) {
      listeners.push_back(Listener{wire::uuidText(id), std::move(keys), contactRelays,
                                   std::max(contact->createdAt() - spread, floor),
                                   contactIsolationKey(*contact), false});
    } else {
      std::vector<Listener> planned =
          listeningPlans[id].update(keys, everyRelay, contactRelays, floor, now);
      listeners.insert(listeners.end(), std::make_move_iterator(planned.begin()),
                       std::make_move_iterator(planned.end()));
    }
  }

  std::vector<QUuid> active;
  active.reserve(groups.size());
  for (const auto& [group, session] : groups) {
    const QUuid id = group->id();
    active.push_back(id);
    if (!session) continue;
    std::vector<SchnorrKey> groupKeys;
    for (const GroupSession::Address& address : session->listeningAddresses()) {
      const std::string cacheKey = groupCacheKey(id, address);
      auto cached = keyCache.find(cacheKey);
      if (cached == keyCache.end()) {
        std::optional<SchnorrKey> key = groupMailboxKey(*session, address);
        if (!key) continue;
        cached = keyCache.emplace(cacheKey, std::move(*key)).first;
      }
      plannedKeys.add(cached->first);
      const auto entry =
          groupAddressMap.insert_or_assign(hexString(cached->second.publicKey()),
                                           GroupMailbox{id, address})
              .first;
      plannedGroupMailboxes.add(entry->first);
      groupKeys.push_back(cached->second);
    }
    if (groupKeys.empty()) continue;
    const Date since = std::max(group->createdAt() - spread, floor);
    if (direct) {
      listeners.push_back(Listener{wire::uuidText(id), std::move(groupKeys), session->allRelays(),
                                   since, groupIsolationKey(*group), false});
    } else {
      std::vector<Listener> planned =
          listeningPlans[id].update(groupKeys, {}, session->allRelays(), since, now);
      listeners.insert(listeners.end(), std::make_move_iterator(planned.begin()),
                       std::make_move_iterator(planned.end()));
    }
  }

  const ByUuidFields before;
  std::sort(known.begin(), known.end(), before);
  std::sort(live.begin(), live.end(), before);
  std::sort(active.begin(), active.end(), before);
  const auto holds = [&](const std::vector<QUuid>& ids, const QUuid& id) {
    return std::binary_search(ids.begin(), ids.end(), id, before);
  };
  // Plans outlive blocking and ending (planning resumes with them), not deletion or leaving.
  std::erase_if(listeningPlans, [&](const auto& entry) {
    return !holds(known, entry.first) && !holds(active, entry.first);
  });
  std::erase_if(scans, [&](const auto& entry) { return !holds(live, entry.first); });
  listeningInputs.keepOnly(live);
  plannedKeys.sweep(keyCache);
  plannedMailboxes.sweep(addressMap);
  plannedGroupMailboxes.sweep(groupAddressMap);
  scheduleListeningTimer(now);
  return listeners;
}

const ListeningInputs::Inputs* Messenger::listeningInputsOf(const Contact& contact) {
  const auto& sealedBook = contact.sealedAddresses();
  if (!sealedBook) return nullptr;
  return listeningInputs.find(
      contact.id(), *sealedBook, contact.sealedRatchet(), commonFeatureLevel(contact),
      // Two captures fit in the function's own room: no allocation for each contact at every
      // planning.
      [this, &contact] {
        AddressBook book = unsealAddressBook(*contact.sealedAddresses());
        std::optional<Bytes> current;
        if (const auto& sealedRatchet = contact.sealedRatchet()) {
          try {
            // The state a send or receipt just kept is not unsealed again.
            current =
                nextReceiveAddressKey(openRatchets.open(contact.id(), *sealedRatchet), contact);
          } catch (const std::exception&) {
            // Listened for as a book without a ratchet, as before it had one.
          }
        }
        ListeningInputs::Inputs inputs;
        inputs.spots = book.listeningSpots(current);
        inputs.receiveKey = std::move(book.receiveKey);
        inputs.highestReceived = book.highestReceived;
        wipe(book.sendKey);
        if (current) wipe(*current);
        return inputs;
      });
}

QCoro::Task<> Messenger::deriveMailboxKeysAhead() {
  struct Derivation {
    std::string cacheKey;
    Bytes addressKey;
    std::uint32_t index = 0;
  };
  std::vector<Derivation> derivations;
  for (const auto& contact : fetchOrNone<Contact>(context)) {
    const auto& sealed = contact->sealedAddresses();
    if (!isListenedFor(*contact) || !sealed) continue;
    // Kept for the planning of the start, which then finds every contact's inputs worked out.
    const ListeningInputs::Inputs* inputs = listeningInputsOf(*contact);
    if (!inputs) continue;  // planning skips this contact too
    for (const AddressBook::Spot& spot : inputs->spots) {
      std::string cacheKey = pairwiseCacheKey(contact->id(), spot);
      if (keyCache.contains(cacheKey)) continue;
      const Bytes& key = spot.addressKey ? *spot.addressKey : inputs->receiveKey;
      derivations.push_back({std::move(cacheKey), key, spot.index});
    }
  }
  if (derivations.empty()) co_return;

  QPointer<Messenger> self(this);
  QFuture<std::vector<std::pair<std::string, SchnorrKey>>> deriving =
      QtConcurrent::run([derivations = std::move(derivations)]() mutable {
        std::vector<std::pair<std::string, SchnorrKey>> keys;
        keys.reserve(derivations.size());
        for (Derivation& derivation : derivations) {
          keys.emplace_back(std::move(derivation.cacheKey),
                            pairwiseMailboxKey(derivation.addressKey, derivation.index));
          wipe(derivation.addressKey);
        }
        platform::releaseThreadState();
        return keys;
      });
  std::vector<std::pair<std::string, SchnorrKey>> keys = co_await deriving;
  // Gone meanwhile: the keys are wiped as they go.
  if (!self) co_return;
  // A planning that ran meanwhile derived its own; the next one keeps only the keys in use.
  for (auto& [cacheKey, key] : keys) self->keyCache.try_emplace(cacheKey, std::move(key));
}

Messenger::SendTargets Messenger::sendTargets() { return sendTargets(openActiveGroups()); }

Messenger::SendTargets Messenger::sendTargets(const ActiveGroups& groups) {
  SendTargets targets;
  for (const auto& contact : fetchOrNone<Contact>(context)) {
    const std::optional<Contact::State> state = contactStateFromRaw(contact->stateRaw());
    if (state != Contact::State::connected && state != Contact::State::connecting) continue;
    const std::string group = contactIsolationKey(*contact);
    for (const std::string& url : contact->theirRelays()) targets[group].insert(url);
  }
  for (const auto& [group, session] : groups) {
    if (!session) continue;
    const std::string isolation = groupIsolationKey(*group);
    for (const std::string& url : session->current.relays) targets[isolation].insert(url);
  }
  const bool direct = settings.proxyMode() == AppSettings::ProxyMode::direct;
  // An item that only waits for its later republish holds no connection open.
  for (const auto& item : fetchOrNone<OutboxItem>(
           context, [](const OutboxItem& item) { return !item.republishAt(); })) {
    const std::string isolation = direct ? "shared" : item->isolation();
    for (const std::string& url : item->relays()) targets[isolation].insert(url);
  }
  return targets;
}

void Messenger::updateGroupAddresses(const GroupSession& session, const QUuid& group) {
  for (const GroupSession::Address& address : session.listeningAddresses()) {
    const std::string cacheKey = groupCacheKey(group, address);
    auto cached = keyCache.find(cacheKey);
    if (cached == keyCache.end()) {
      std::optional<SchnorrKey> key = groupMailboxKey(session, address);
      if (!key) continue;
      cached = keyCache.emplace(cacheKey, std::move(*key)).first;
    }
    groupAddressMap.insert_or_assign(hexString(cached->second.publicKey()),
                                     GroupMailbox{group, address});
  }
}

}  // namespace ruvo
