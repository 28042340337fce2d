#pragma once

// The coded values kept in sealed fields: each is encoded as compact JSON and sealed under the
// storage key (SealedBox), and opened and decoded again. The unseal operations throw the first
// failure unchanged: PlatformCryptoError(invalidParameter) for fewer than 28 bytes (the key is
// not asked for), the storage key's VaultError, PlatformCryptoError(authenticationFailure), or
// the decoder's error. The seal operations throw the key's VaultError or the cipher's error.

#include <nlohmann/json.hpp>

#include "model/FileAttachment.hpp"
#include "model/GroupJoin.hpp"
#include "model/GroupRoster.hpp"
#include "platform/Bytes.hpp"

namespace ruvo {

struct DoubleRatchet;
struct AddressBook;
struct InvitationSecrets;

// Takes a JSON value; returns the sealed box of its compact text.
Bytes sealCodedValue(const nlohmann::json& value);
// Takes a sealed box; returns the parsed JSON; throws as above (DecodingError(dataCorrupted) for
// a plaintext that is not JSON).
nlohmann::json unsealCodedValue(ByteView box);

// Take a value; return its sealed box.
Bytes sealRatchetState(const DoubleRatchet& state);
Bytes sealAddressBook(const AddressBook& book);
Bytes sealInvitationSecrets(const InvitationSecrets& secrets);
Bytes sealFileAttachment(const FileAttachment& file);
Bytes sealGroupJoin(const GroupJoin& join);
Bytes sealGroupRoster(const GroupRoster& roster);

// Take a sealed box; return the decoded value.
DoubleRatchet unsealRatchetState(ByteView box);
AddressBook unsealAddressBook(ByteView box);
InvitationSecrets unsealInvitationSecrets(ByteView box);
FileAttachment unsealFileAttachment(ByteView box);
GroupJoin unsealGroupJoin(ByteView box);
GroupRoster unsealGroupRoster(ByteView box);

}  // namespace ruvo
