// Keeping contacts told where this side listens: a new relay list goes to every connected contact
// at once, the old relays stay listened on until the contacts' messages there have expired, and
// a contact not told for a week is told again.
#include <algorithm>
#include <chrono>
#include <set>

#include "messenger/Messenger.hpp"
#include "model/Contact.hpp"

namespace ruvo {

namespace {

constexpr double relayChangeSecondsPerDay = 86400;
constexpr std::chrono::duration<double> reannounceInterval{604800};

}  // namespace

void Messenger::applyRelayChange(const std::vector<std::string>& newRelays) {
  settings.setRelays(newRelays);
  // The setting drops invalid entries and falls back to the built-in relays: tell what it holds.
  const std::vector<std::string> current = settings.relays();
  const Date now = currentDate();
  const auto retention = std::chrono::duration<double>(
      static_cast<double>(settings.retentionDays()) * relayChangeSecondsPerDay);

  std::vector<std::shared_ptr<Contact>> contacts;
  try {
    contacts = context.fetch<Contact>();
  } catch (const std::exception&) {
  }
  for (const auto& contact : contacts) {
    if (contact->state() != Contact::State::connected || contact->myRelays() == current) continue;
    // Messages the contact sent before it learns the new list still arrive at the old relays
    // until they expire there.
    std::set<std::string> previous;
    for (const auto& url : contact->listeningRelays(now)) {
      if (std::find(current.begin(), current.end(), url) == current.end()) previous.insert(url);
    }
    contact->setPreviousRelays({previous.begin(), previous.end()});
    contact->setPreviousRelaysUntil(now + retention);
    contact->setMyRelays(current);
    try {
      sendWireMessage(WireMessage{WireMessage::UpdateRelays{current}}, contact);
      contact->setRelaysAnnouncedAt(now);
    } catch (const std::exception&) {
      // The contact has not been told this list: the next health check tells it instead of a
      // week after the last announcement, by which time the old relays may no longer be
      // listened on.
      contact->setRelaysAnnouncedAt(std::nullopt);
    }
  }
  try {
    context.save();
  } catch (const std::exception&) {
  }
  rekeyAllGroups();
  refreshSubscriptions();
}

void Messenger::reannounceRelays(Date now) {
  std::vector<std::shared_ptr<Contact>> contacts;
  try {
    contacts = context.fetch<Contact>();
  } catch (const std::exception&) {
    return;
  }
  for (const auto& contact : contacts) {
    if (contact->state() != Contact::State::connected || !contact->canSend()) continue;
    const auto& announced = contact->relaysAnnouncedAt();
    if (announced && now - *announced < reannounceInterval) continue;
    try {
      scheduleAutomatic(Automatic::relays, contact, {});
    } catch (const std::exception&) {
      // Without delays it was sent at once and failed: the next health check tries again.
    }
  }
}

}  // namespace ruvo
