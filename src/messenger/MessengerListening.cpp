// Keeping listening complete and current: catch-up scans of the mailboxes just past each
// connected contact's window at random times, and the timer that wakes planning when a plan or a
// scan changes.
#include <algorithm>
#include <chrono>

#include "crypto/KeyDerivation.hpp"
#include "crypto/SecretBytes.hpp"
#include "messenger/Messenger.hpp"
#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"
#include "model/SealedValues.hpp"

namespace ruvo {

namespace {

using namespace std::chrono_literals;

constexpr double listeningCreatedAtSpread = 172800;
// The first scan of a contact comes within this many seconds of the tick that sees it.
constexpr double firstScanWithin = 21600;
// Later scans come this many seconds apart.
constexpr double scanGapLower = 10800;
constexpr double scanGapUpper = 32400;
// A text still undelivered this long after sending brings the next scan within the next hour.
constexpr double undeliveredAfter = 600;
constexpr double broughtForwardWithin = 3600;
// The timer never wakes sooner than this after a planning.
constexpr auto shortestListeningSleep = 1s;

std::chrono::duration<double> seconds(double amount) {
  return std::chrono::duration<double>(amount);
}

bool isEligible(const Contact& contact) {
  return contact.stateRaw() == "connected" && contact.sealedAddresses().has_value();
}

// Takes a contact; returns the newest text this side sent to it (files left out), or nullptr.
std::shared_ptr<ChatMessage> newestSentText(const Contact& contact) {
  std::vector<std::shared_ptr<ChatMessage>> texts;
  for (const auto& message : contact.messages()) {
    if (message->outgoing() && !message->sealedFile()) texts.push_back(message);
  }
  return latestMessage(texts);
}

}  // namespace

void Messenger::updateListening(Date now) {
  std::vector<std::shared_ptr<Contact>> contacts;
  try {
    contacts = context.fetch<Contact>();
  } catch (const std::exception&) {
    // No contacts: the schedule is drawn anew at the next tick that reads them.
  }
  std::set<QUuid> eligible;
  for (const auto& contact : contacts) {
    if (!isEligible(*contact)) continue;
    const QUuid id = contact->id();
    eligible.insert(id);
    if (scans.contains(id)) continue;
    auto next = nextScan.find(id);
    if (next == nextScan.end()) {
      nextScan[id] = now + seconds(randomSeconds(0, firstScanWithin));
      continue;
    }
    if (next->second <= now) {
      next->second = now + seconds(randomSeconds(scanGapLower, scanGapUpper));
      scheduleCatchUpScan(contact, now);
      continue;
    }
    // Once per message: only a newer undelivered text brings the scan forward again.
    const auto text = newestSentText(*contact);
    if (!text || text->status() == ChatMessage::Status::delivered) continue;
    if (now - text->date() < seconds(undeliveredAfter)) continue;
    if (auto marked = scanBroughtForwardBy.find(id);
        marked != scanBroughtForwardBy.end() && marked->second == text->id()) {
      continue;
    }
    scanBroughtForwardBy[id] = text->id();
    const Date sooner = now + seconds(randomSeconds(0, broughtForwardWithin));
    if (sooner < next->second) next->second = sooner;
  }
  std::erase_if(nextScan, [&](const auto& entry) { return !eligible.contains(entry.first); });
  std::erase_if(scanBroughtForwardBy,
                [&](const auto& entry) { return !eligible.contains(entry.first); });
}

void Messenger::scheduleCatchUpScan(const std::shared_ptr<Contact>& contact, Date now) {
  if (!contact || !contact->sealedAddresses()) return;
  AddressBook book;
  try {
    book = unsealAddressBook(*contact->sealedAddresses());
  } catch (const std::exception&) {
    // The next scan is already drawn; this one is skipped.
    return;
  }
  std::optional<Bytes> current;
  if (const std::optional<DoubleRatchet> ratchet = openRatchet(*contact)) {
    current = nextReceiveAddressKey(*ratchet, *contact);
  }
  std::vector<AddressBook::Spot> spots = book.lookaheadSpots(current);
  std::vector<SchnorrKey> keys;
  keys.reserve(spots.size());
  for (const AddressBook::Spot& spot : spots) {
    Bytes seed = hkdf(spot.addressKey ? *spot.addressKey : book.receiveKey, {},
                      "address/" + std::to_string(spot.index), 32);
    keys.push_back(SchnorrKey::fromSeed(seed));
    wipe(seed);
  }
  Date since = listeningFloor(now);
  std::optional<std::string> isolation;
  // Through Tor or a proxy every request of the scan travels in an isolation group of its own.
  if (settings.proxyMode() == AppSettings::ProxyMode::direct) {
    isolation = contactIsolationKey(*contact);
    since = std::max(since, contact->createdAt() - seconds(listeningCreatedAtSpread));
  }
  scans.insert_or_assign(
      contact->id(), CatchUpScan(std::move(spots), std::move(keys), contact->listeningRelays(now),
                                 isolation, since, now));
  refreshSubscriptions();
}

void Messenger::scheduleListeningTimer(Date now) {
  if (listeningTimer) {
    listeningTimer->cancel();
    listeningTimer.reset();
  }
  // Only moments still ahead count. A plan that this planning left alone (its chat blocked or
  // ended, or the route direct) keeps moments that pass without anything changing; arming for
  // them would re-plan every second for as long as the plan stays. The same holds for a finished
  // scan whose contact's book did not open.
  std::optional<Date> wake;
  const auto consider = [&](Date moment) {
    if (moment > now && (!wake || moment < *wake)) wake = moment;
  };
  for (const auto& [chat, plan] : listeningPlans) {
    for (const ListeningPlan::Request& request : plan.requests) {
      if (request.startsAt > plan.lastUpdate) consider(request.startsAt);
    }
    if (plan.regroupAt) consider(*plan.regroupAt);
    if (plan.waitingUntil) consider(*plan.waitingUntil);
  }
  for (const auto& [contact, scan] : scans) {
    for (const ListeningPlan::Request& request : scan.requests) consider(request.startsAt);
    consider(scan.endsAt);
  }
  if (!wake) return;

  const auto delay = std::max<platform::Clock::Duration>(
      shortestListeningSleep, std::chrono::ceil<platform::Clock::Duration>(*wake - now));
  QPointer<Messenger> self(this);
  platform::Clock* clock = clock_;
  listeningTimer = platform::TaskHandle::start(
      [self, clock, delay](std::shared_ptr<platform::CancelHandle> cancel) -> QCoro::Task<> {
        QCoro::Task<bool> sleeping = clock->sleep(delay, cancel);
        co_await sleeping;
        if (cancel->isCancelled() || !self) co_return;
        self->refreshSubscriptions();
      });
}

}  // namespace ruvo
