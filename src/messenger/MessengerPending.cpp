// The group operations that the life cycle and receiving call; they arrive with group messaging.
// Until then each does nothing, so that start, stop and the repeating tasks already run their
// schedule.
#include "messenger/Messenger.hpp"

namespace ruvo {

void Messenger::replayHeldGroupEvents() {}
bool Messenger::pruneGroupEpochs(Date) { return false; }

void Messenger::announcePostQuantumKeys() {}
void Messenger::rekeyDueGroups(Date) {}
void Messenger::rekeyAllGroups() {}
void Messenger::receiveGroupEvent(const NostrEvent&, const std::string&, const GroupMailbox&) {}
void Messenger::handleGroupManagement(const WireMessage&, const std::shared_ptr<Contact>&) {}
void Messenger::broadcastToGroup(const GroupWire&, const std::shared_ptr<ChatGroup>&,
                                 std::optional<QUuid>) {}

}  // namespace ruvo
