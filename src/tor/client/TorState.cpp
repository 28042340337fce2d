/*
 * Guards what the Tor launches and the SOCKS5 front share, with a separate mutex for each group of
 * data. beginGeneration numbers a launch, and the status publications carry that number back, so a
 * launch that has been superseded changes nothing. The client slot and the isolation map are
 * tagged with a generation too, which is compared before their contents are handed out as current.
 */
#include "tor/client/TorState.hpp"

#include <algorithm>
#include <cstring>

namespace ruvo {

void TorState::setLastError(std::string text) {
  std::lock_guard lock(errorMutex_);
  lastError_ = std::move(text);
}

std::string TorState::lastError() const {
  std::lock_guard lock(errorMutex_);
  return lastError_;
}

std::int32_t TorState::copyLastError(char* buffer, std::int32_t length) const noexcept {
  std::string text;
  {
    std::lock_guard lock(errorMutex_);
    text = lastError_;
  }
  // The full length leaves out the NUL, so a buffer for the whole text needs one byte more.
  if (!buffer || length <= 0) return static_cast<std::int32_t>(text.size());
  // One byte is kept for the NUL: a 20-byte text with length 8 gives 7 bytes, and length 1 gives
  // the NUL alone.
  const std::size_t count = std::min(text.size(), static_cast<std::size_t>(length) - 1);
  std::memcpy(buffer, text.data(), count);
  buffer[count] = '\0';
  return static_cast<std::int32_t>(count);
}

std::uint64_t TorState::beginGeneration() noexcept {
  std::lock_guard lock(publishMutex_);
  const std::uint64_t next = generation.fetch_add(1) + 1;
  status.exchange(0);
  return next;
}

void TorState::raiseStatus(std::uint64_t launch, std::int32_t percent) noexcept {
  std::lock_guard lock(publishMutex_);
  if (generation.load() != launch) return;
  const std::int32_t current = status.load();
  if (current >= 0 && current <= 99 && percent > current) status.exchange(percent);
}

void TorState::publishReady(std::uint64_t launch) noexcept {
  std::lock_guard lock(publishMutex_);
  if (generation.load() == launch) status.exchange(100);
}

void TorState::publishFailure(std::uint64_t launch, std::string text) {
  std::lock_guard lock(publishMutex_);
  if (generation.load() != launch) return;
  // The text is stored before the status changes, so a reader who sees -1 does not find the text
  // still unset.
  setLastError(std::move(text));
  status.exchange(-1);
}

void TorState::setPasswordOnce(const std::string& password) {
  std::lock_guard lock(passwordMutex_);
  if (!password_) password_ = password;
}

bool TorState::passwordMatches(const std::string& password) const {
  std::lock_guard lock(passwordMutex_);
  if (!password_ || password.size() != password_->size()) return false;
  // Every byte pair is combined; the result is tested once at the end.
  unsigned char difference = 0;
  for (std::size_t i = 0; i < password.size(); ++i) {
    difference |= static_cast<unsigned char>(password[i] ^ (*password_)[i]);
  }
  return difference == 0;
}

std::optional<TorState::Record> TorState::takeClient() {
  std::lock_guard lock(slotMutex_);
  std::optional<Record> out = std::move(slot_);
  // Moving from an optional leaves it engaged; without the reset the slot would still seem to hold
  // a client.
  slot_.reset();
  return out;
}

std::optional<TorState::Record> TorState::storeClient(Record record) {
  std::lock_guard lock(slotMutex_);
  if (record.generation != generation.load()) return record;
  slot_ = std::move(record);
  return std::nullopt;
}

std::optional<std::pair<std::shared_ptr<const TorClientHandle>, std::uint64_t>>
TorState::currentClient() const {
  std::lock_guard lock(slotMutex_);
  // beginGeneration does not take the slot lock, so a record can go stale after storeClient
  // accepted it; hence the second check here.
  if (!slot_ || slot_->generation != generation.load()) return std::nullopt;
  return std::make_pair(slot_->client, slot_->generation);
}

std::optional<TorState::Record> TorState::peekClient() const {
  std::lock_guard lock(slotMutex_);
  return slot_;
}

void TorState::clearIsolation() {
  std::lock_guard lock(isolationMutex_);
  isolation_.reset();
}

std::shared_ptr<const TorClientHandle> TorState::isolatedClient(
    const std::string& userName, std::uint64_t clientGeneration,
    const std::shared_ptr<const TorClientHandle>& base) {
  std::lock_guard lock(isolationMutex_);
  // The map serves one generation; another number drops the earlier clients.
  if (!isolation_ || isolation_->generation != clientGeneration) {
    isolation_ = IsolationMap{clientGeneration, {}};
  }
  auto& entry = isolation_->clients[userName];
  // base is read just when an entry is made. The counter is not reset with the map, so tokens do
  // not repeat: generation 3 and count 5 give "ruvo-3-5".
  if (!entry) {
    // A fresh token per user name and client: the user name itself never reaches tor.
    entry = std::make_shared<const TorClientHandle>(TorClientHandle{
        base->socksPath,
        "ruvo-" + std::to_string(clientGeneration) + "-" + std::to_string(++nextToken_)});
  }
  return entry;
}

}  // namespace ruvo
