#include "protocol/InvitationSecrets.hpp"

#include "crypto/SecretBytes.hpp"

namespace ruvo {

using namespace wire;

InvitationSecrets::~InvitationSecrets() {
  wipe(kemSeed);
  wipe(ratchetPrivateKey);
  wipe(mailboxPrivateKey);
}

Json InvitationSecrets::toJson() const {
  return Json{{"v", formatVersion},
              {"kemSeed", bytesJson(kemSeed)},
              {"ratchetPrivateKey", bytesJson(ratchetPrivateKey)},
              {"mailboxPrivateKey", bytesJson(mailboxPrivateKey)}};
}

InvitationSecrets InvitationSecrets::fromJson(const Json& json) {
  requireObject(json, "InvitationSecrets");
  return InvitationSecrets(required(json, "kemSeed", readBytes),
                           required(json, "ratchetPrivateKey", readBytes),
                           required(json, "mailboxPrivateKey", readBytes));
}

}  // namespace ruvo
