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

void Messenger::announcePostQuantumKeys() {}
void Messenger::resumeDownloads() {}
void Messenger::updateListening(Date) {}
void Messenger::refreshSubscriptions() {}
void Messenger::rekeyDueGroups(Date) {}
void Messenger::scheduleSubscriptionRefresh() {}
void Messenger::receiveGroupEvent(const NostrEvent&, const std::string&, const GroupMailbox&) {}
void Messenger::handleGroupManagement(const WireMessage&, const std::shared_ptr<Contact>&) {}
void Messenger::downloadFile(const QUuid&) {}
QCoro::Task<> Messenger::checkServers() { co_return; }
QCoro::Task<> Messenger::uploadFile(QUuid) { co_return; }
void Messenger::broadcastToGroup(const GroupWire&, const std::shared_ptr<ChatGroup>&,
                                 std::optional<QUuid>) {}

platform::Clock::Duration Messenger::serverCheckInterval() const {
  return std::chrono::seconds(3600);
}

std::unique_ptr<BlobStore> Messenger::defaultBlobStore(const ProxySetting& route,
                                                       const std::string& isolation) {
  return std::make_unique<Blossom>(makeURLSession(route, isolation));
}

}  // namespace ruvo
