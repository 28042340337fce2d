#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Bytes.hpp"

namespace ruvo::platform {

// Statuses of keyring operations. The values are the keychain statuses the vault's error texts
// were written for, so that the same numbers mean the same thing on every keyring.
namespace keyringStatus {
inline constexpr std::int32_t success = 0;
inline constexpr std::int32_t itemNotFound = -25300;
inline constexpr std::int32_t duplicateItem = -25299;
inline constexpr std::int32_t notAvailable = -25291;           // no keyring service to talk to
inline constexpr std::int32_t interactionNotAllowed = -25308;  // locked, or a prompt was dismissed
inline constexpr std::int32_t decode = -26275;
inline constexpr std::int32_t internalComponent = -2070;
}  // namespace keyringStatus

// One generic-password item: its service and account, and which of the two stores it lives in.
// The current store holds every item; the legacy store is only read to move old items and is
// cleaned on deletion.
struct KeyringQuery {
  std::string service;
  std::string account;
  bool dataProtection = true;
};

// A secret store of generic-password items addressed by service and account. Implementations are
// thread-safe and never show a prompt: what would need one answers interactionNotAllowed.
class Keyring {
 public:
  struct ReadResult {
    std::int32_t status = keyringStatus::itemNotFound;
    std::optional<Bytes> value;  // set only with status success
  };

  virtual ~Keyring() = default;
  // Takes a query; returns success with the item's bytes, itemNotFound, or a failing status.
  virtual ReadResult copyMatching(const KeyringQuery& query) = 0;
  // Takes a query, the item's label and its bytes; adds the item and returns its status
  // (duplicateItem when one exists).
  virtual std::int32_t add(const KeyringQuery& query, const std::string& label, ByteView value) = 0;
  // Takes a query; deletes the item and returns success, itemNotFound or a failing status.
  virtual std::int32_t remove(const KeyringQuery& query) = 0;
};

}  // namespace ruvo::platform
