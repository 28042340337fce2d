#pragma once

#include <mutex>

#include "platform/keyring/Keyring.hpp"

namespace ruvo::platform {

// The keyring over the freedesktop Secret Service (libsecret): items of the schema
// "org.ruvo.Vault" with the attributes service and account, written into the default collection.
// It never unlocks anything: a locked item or a locked default collection answers
// interactionNotAllowed (a missing item in a locked collection is not a missing item); an absent
// service or bus answers notAvailable. The legacy store is empty here.
class SecretServiceKeyring final : public Keyring {
 public:
  ReadResult copyMatching(const KeyringQuery& query) override;
  std::int32_t add(const KeyringQuery& query, const std::string& label, ByteView value) override;
  std::int32_t remove(const KeyringQuery& query) override;

 private:
  std::mutex mutex_;
};

}  // namespace ruvo::platform
