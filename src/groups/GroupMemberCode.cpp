#include "groups/GroupMemberCode.hpp"

#include <QByteArray>
#include <cstdint>
#include <cstdio>

#include "crypto/KeyDerivation.hpp"
#include "platform/crypto/PlatformCrypto.hpp"

namespace ruvo {

namespace {

constexpr std::size_t sliceCount = 6;
constexpr std::size_t sliceBytes = 5;
constexpr std::uint64_t sliceModulus = 100000;

void append(Bytes& bytes, const QByteArray& more) {
  bytes.insert(bytes.end(), more.begin(), more.end());
}

}  // namespace

std::string safetyCode(const GroupMember& member, const QUuid& groupID) {
  Bytes input;
  append(input, groupID.toRfc4122());
  append(input, member.id.toRfc4122());
  input.insert(input.end(), member.signingKey.begin(), member.signingKey.end());
  // A member without the hash adds nothing, so its code is the one it had before announcing.
  if (member.postQuantumKeyHash) {
    input.insert(input.end(), member.postQuantumKeyHash->begin(), member.postQuantumKeyHash->end());
  }
  const Bytes digest = platform::SHA256::hash(input);
  const Bytes derived = hkdf(digest, {}, "group/member-code", sliceCount * sliceBytes);

  std::string code;
  for (std::size_t slice = 0; slice < sliceCount; ++slice) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sliceBytes; ++i) {
      value = (value << 8) | derived[slice * sliceBytes + i];  // big-endian
    }
    char digits[8];
    std::snprintf(digits, sizeof digits, "%05llu",
                  static_cast<unsigned long long>(value % sliceModulus));
    if (slice > 0) code += ' ';
    code += digits;
  }
  return code;
}

}  // namespace ruvo
