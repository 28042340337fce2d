#include "model/SealedValues.hpp"

#include <string>

#include "crypto/AddressBook.hpp"
#include "crypto/DoubleRatchet.hpp"
#include "model/SealedBox.hpp"
#include "platform/crypto/PlatformCrypto.hpp"
#include "protocol/InvitationSecrets.hpp"

namespace ruvo {

Bytes sealCodedValue(const nlohmann::json& value) { return SealedBox::sealText(wire::dump(value)); }

nlohmann::json unsealCodedValue(ByteView box) {
  Bytes plaintext = SealedBox::open(box);
  const std::string_view text(reinterpret_cast<const char*>(plaintext.data()), plaintext.size());
  nlohmann::json value = wire::parse(text);
  // The opened plaintext is private; it is wiped before its buffer goes back.
  platform::secureWipe(plaintext.data(), plaintext.size());
  return value;
}

// The ratchet's own writer gives the same text as dumping its JSON tree, without building one:
// its state is sealed with every message.
Bytes sealRatchetState(const DoubleRatchet& state) {
  std::string text = state.encode();
  Bytes box = SealedBox::sealText(text);
  platform::secureWipe(text.data(), text.size());
  return box;
}
Bytes sealAddressBook(const AddressBook& book) { return sealCodedValue(book.toJson()); }
Bytes sealInvitationSecrets(const InvitationSecrets& secrets) {
  return sealCodedValue(secrets.toJson());
}
Bytes sealFileAttachment(const FileAttachment& file) { return sealCodedValue(file.toJson()); }
Bytes sealGroupJoin(const GroupJoin& join) { return sealCodedValue(join.toJson()); }
Bytes sealGroupRoster(const GroupRoster& roster) { return sealCodedValue(roster.toJson()); }

DoubleRatchet unsealRatchetState(ByteView box) {
  return DoubleRatchet::fromJson(unsealCodedValue(box));
}
AddressBook unsealAddressBook(ByteView box) { return AddressBook::fromJson(unsealCodedValue(box)); }
InvitationSecrets unsealInvitationSecrets(ByteView box) {
  return InvitationSecrets::fromJson(unsealCodedValue(box));
}
FileAttachment unsealFileAttachment(ByteView box) {
  return FileAttachment::fromJson(unsealCodedValue(box));
}
GroupJoin unsealGroupJoin(ByteView box) { return GroupJoin::fromJson(unsealCodedValue(box)); }
GroupRoster unsealGroupRoster(ByteView box) { return GroupRoster::fromJson(unsealCodedValue(box)); }

}  // namespace ruvo
