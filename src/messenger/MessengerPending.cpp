// The operations that the life cycle calls and that arrive with the rest of the messaging core:
// outbox, receiving, subscriptions, automatic messages, expiry, invitations, files, groups,
// route and server health. Until each one arrives it does nothing here (and moves out of this
// file when it does), so that start, stop and the repeating tasks already run their schedule.
#include "files/Blossom.hpp"
#include "messenger/Messenger.hpp"
#include "relay/URLSession.hpp"

namespace ruvo {

void Messenger::expireInvitations(Date) {}
void Messenger::pruneSeenEvents() {}
void Messenger::deleteExpiredMessages(Date) {}
void Messenger::applyNetworkSettings() {}
void Messenger::reapplyUnsupportedMessages() {}
void Messenger::replayHeldGroupEvents() {}
bool Messenger::pruneGroupEpochs(Date) { return false; }
void Messenger::scheduleAutomatic(Automatic, const std::shared_ptr<Contact>&, std::vector<QUuid>) {}

void Messenger::fireAutomatic(WaitingKey key) {
  // Ends the wait; sending what waited comes with the automatic messages.
  auto found = waiting.find(key);
  if (found == waiting.end()) return;
  found->second.cancel();
  waiting.erase(found);
}

void Messenger::announcePostQuantumKeys() {}
void Messenger::resumeDownloads() {}
void Messenger::flushOutbox() {}
void Messenger::handleIncomingEvent(const NostrEvent&) {}
void Messenger::updateListening(Date) {}
void Messenger::refreshSubscriptions() {}
void Messenger::rekeyDueGroups(Date) {}
QCoro::Task<> Messenger::checkServers() { co_return; }

platform::Clock::Duration Messenger::serverCheckInterval() const {
  return std::chrono::seconds(3600);
}

platform::Clock::Duration Messenger::defaultAutomaticDelay(Automatic kind) {
  // The lower end of each kind's range until the random waits arrive.
  switch (kind) {
    case Automatic::hello:
      return std::chrono::seconds(2);
    case Automatic::relays:
      return std::chrono::seconds(60);
    default:
      return std::chrono::seconds(5);
  }
}

std::unique_ptr<BlobStore> Messenger::defaultBlobStore(const ProxySetting& route,
                                                       const std::string& isolation) {
  return std::make_unique<Blossom>(makeURLSession(route, isolation));
}

}  // namespace ruvo
