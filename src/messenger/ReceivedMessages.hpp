#pragma once

// What a received pairwise or group message becomes, the same in both: its cut body, its expiry
// and the record of an offered file.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "crypto/TextHelpers.hpp"
#include "model/ChatMessage.hpp"
#include "protocol/Date.hpp"
#include "protocol/FileOffer.hpp"

namespace ruvo {

// A received text keeps at most this many characters.
inline constexpr std::size_t bodyCharacterLimit = 16380;
// Only the first ids of one receipt are looked at.
inline constexpr std::size_t receiptIDLimit = 500;
// No message disappears sooner than this after it arrived.
inline constexpr std::int64_t shortestTimer = 5;
// The body of a placeholder for content this version cannot read.
inline constexpr const char* unsupportedText = "This message needs a newer version of Ruvo.";

// Takes a disappearing timer (none: off); returns it no shorter than `shortestTimer`, as both
// ends of a chat keep it. Never throws.
inline std::optional<std::int64_t> clampedTimer(std::optional<std::int64_t> seconds) {
  if (!seconds) return std::nullopt;
  return std::max(*seconds, shortestTimer);
}
// Takes a timer this device is asked to set; returns it clamped, or throws std::invalid_argument
// for a negative one, which no choice of the user can give.
std::optional<std::int64_t> ownTimer(std::optional<std::int64_t> seconds);

// Takes the sender's time-to-live and now; returns the expiry of the received message (no sooner
// than `shortestTimer` seconds from now), or nothing without a time-to-live. Never throws.
std::optional<Date> expiryFrom(const std::optional<std::int64_t>& ttl, Date now);

// Takes an accepted file offer and now; returns the received message that waits for its download:
// the cleaned file name as body, dated no later than now, with the sealed file record (left out
// when it cannot be sealed). Not attached to a chat or inserted. Throws the storage key's and
// the cipher's errors of sealing the body.
std::shared_ptr<ChatMessage> receivedFileMessage(const FileOffer& offer, Date now);

}  // namespace ruvo
