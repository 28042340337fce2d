/*
 * Checks disappearing timers, turns them into expiry dates, and builds the chat message for a
 * received file offer.
 */
#include "messenger/ReceivedMessages.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "crypto/TextHelpers.hpp"
#include "model/FileAttachment.hpp"
#include "model/SafeFileName.hpp"
#include "model/SealedValues.hpp"

namespace ruvo {

std::optional<std::int64_t> ownTimer(std::optional<std::int64_t> seconds) {
  // Refused before clamping, so a negative value is an error and not a shorter timer.
  if (seconds && *seconds < 0) throw std::invalid_argument("a disappearing timer cannot be negative");
  return clampedTimer(seconds);
}

std::optional<Date> expiryFrom(const std::optional<std::int64_t>& ttl, Date now) {
  if (!ttl) return std::nullopt;
  // A ttl below `shortestTimer`, zero or negative included, counts as `shortestTimer`.
  return now + std::chrono::duration<double>(static_cast<double>(std::max(*ttl, shortestTimer)));
}

std::shared_ptr<ChatMessage> receivedFileMessage(const FileOffer& offer, Date now) {
  // The cleaned name serves as both message text and attachment name; the offer's raw name goes no
  // further.
  const std::string name = safeFileName(offer.name);
  // A sender's fast clock cannot date the message ahead: sent 12:05, received 12:00, gives 12:00.
  // Expiry runs from receipt, so late delivery does not shorten it.
  auto received = ChatMessage::create(offer.id, name, false, std::min(offer.sentAt, now),
                                      MessageStatus::received, expiryFrom(offer.ttl, now));
  FileAttachment attachment;
  attachment.name = name;
  attachment.type = offer.type;
  attachment.size = offer.size;
  attachment.key = offer.key;
  attachment.sha256 = offer.sha256;
  attachment.parts = offer.parts;
  attachment.servers = offer.servers;
  try {
    received->setSealedFile(sealFileAttachment(attachment));
  } catch (const std::exception&) {
    // The message is kept without its attachment.
  }
  received->setFileStateRaw(rawValue(FileState::waiting));
  return received;
}

}  // namespace ruvo
