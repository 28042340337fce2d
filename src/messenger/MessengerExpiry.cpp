// Housekeeping of stored records: disappearing messages past their deadline, and the memory of
// handled events once no relay can hand those events back any more.
#include <algorithm>
#include <chrono>

#include "files/FileTransfer.hpp"
#include "messenger/Messenger.hpp"
#include "model/ChatMessage.hpp"
#include "model/SeenEvent.hpp"

namespace ruvo {

namespace {

// Handled events are remembered at least this long.
constexpr std::chrono::duration<double> seenEventRetention{1296000};

}  // namespace

void Messenger::deleteExpiredMessages(Date now, const Messages* candidates) {
  std::vector<std::shared_ptr<ChatMessage>> expired;
  try {
    expired = messagesWhere(
        [now](const ChatMessage& message) {
          return message.expiresAt() && *message.expiresAt() < now;
        },
        candidates);
  } catch (const std::exception&) {
    return;
  }
  // Nothing to do must not save: every save makes the store write its files.
  if (expired.empty()) return;

  for (const auto& message : expired) {
    if (!message->sealedFile()) continue;
    deleteServerCopies(message);
    FileTransfer::deleteLocalCopies(message->id());
  }
  for (const auto& message : expired) context.remove(message);
  try {
    context.save();
  } catch (const std::exception&) {
    // The deletions stay in the context; the next save stores them.
  }
}

void Messenger::pruneSeenEvents() {
  const Date now = currentDate();
  // A seen record must outlive every event that listening can still fetch, or an old event
  // fetched again would be applied a second time.
  const Date cutoff = std::min(now - seenEventRetention, listeningFloor(now));
  try {
    context.removeAll<SeenEvent>([cutoff](const SeenEvent& seen) { return seen.date() < cutoff; });
  } catch (const std::exception&) {
  }
  try {
    context.save();
  } catch (const std::exception&) {
  }
}

}  // namespace ruvo
