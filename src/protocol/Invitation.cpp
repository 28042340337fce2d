#include "protocol/Invitation.hpp"

#include <QString>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <limits>

#include "crypto/Base64.hpp"
#include "crypto/ByteReader.hpp"
#include "crypto/CryptoError.hpp"
#include "crypto/Hex.hpp"
#include "crypto/KeyDerivation.hpp"
#include "crypto/Random.hpp"
#include "crypto/SchnorrKey.hpp"
#include "crypto/SecretBytes.hpp"
#include "platform/crypto/PlatformCrypto.hpp"
#include "protocol/ServerAddressPolicy.hpp"

namespace ruvo {

namespace {

constexpr std::size_t kemPublicKeySize = platform::XWingPrivateKey::publicKeyByteCount;
constexpr std::size_t ratchetPublicKeySize = platform::X25519PrivateKey::byteCount;
constexpr std::size_t mailboxSize = 32;
constexpr std::int64_t lowestLevel = 1;
constexpr std::int64_t highestLevel = 1000;
constexpr std::int64_t sparseLevel = 4;

[[noreturn]] void malformedInvitation() { throw CryptoError(CryptoError::Case::malformed); }

std::uint32_t expiryField(Date expiresAt) {
  const double seconds = std::trunc(secondsSince1970(expiresAt));
  if (!(seconds >= 1)) return 0;  // NaN and everything before 1970-01-01 00:00:01
  if (seconds >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(seconds);
}

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  });
  return out;
}

std::optional<std::int64_t> levelOf(const std::string& line) {
  if (line.rfind(Invitation::levelPrefix, 0) != 0) return std::nullopt;
  const std::string digits = line.substr(Invitation::levelPrefix.size());
  if (digits.empty() || digits.size() > 4) return std::nullopt;  // 1000 has four digits
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < lowestLevel || value > highestLevel) return std::nullopt;
  return value;
}

Bytes decodeFragment(std::string_view fragment) {
  std::string text(fragment);
  std::replace(text.begin(), text.end(), '-', '+');
  std::replace(text.begin(), text.end(), '_', '/');
  while (text.size() % 4 != 0) text.push_back('=');
  std::optional<Bytes> bytes = base64Decode(text);
  if (!bytes) malformedInvitation();
  return std::move(*bytes);
}

std::vector<std::string> textLines(const Bytes& text) {
  const QString decoded = QString::fromUtf8(reinterpret_cast<const char*>(text.data()),
                                            static_cast<qsizetype>(text.size()));
  std::vector<std::string> lines;
  for (const QString& line : decoded.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    lines.push_back(line.toStdString());
  }
  return lines;
}

std::string trimmedLink(std::string_view link) {
  return QString::fromUtf8(link.data(), static_cast<qsizetype>(link.size())).trimmed().toStdString();
}

// Takes the Base64 text after the "#"; returns whether it is the writer's text for the bytes it
// decodes to, up to the alphabet and the padding the reader allows: no bits are left over past
// the last byte, which a writer always leaves zero.
bool isWrittenEncoding(std::string_view fragment, const Bytes& payload) {
  std::string written = base64Encode(payload);
  while (!written.empty() && written.back() == '=') written.pop_back();
  std::string read(fragment);
  std::replace(read.begin(), read.end(), '-', '+');
  std::replace(read.begin(), read.end(), '_', '/');
  while (!read.empty() && read.back() == '=') read.pop_back();
  return read == written;
}

// Takes a line; returns whether it has the shape a writer gives the level line: the prefix and a
// whole number. Its range is not asked: a level out of range reads as none, as the reader has it.
bool isLevelLine(std::string_view line) {
  if (line.rfind(Invitation::levelPrefix, 0) != 0) return false;
  std::string_view digits = line.substr(Invitation::levelPrefix.size());
  if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  return !digits.empty() && digits.size() <= 19 &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Takes the payload's text part; returns whether it ends as a writer ends it: its last line is
// whole, either the level line or a relay's address. Characters added to a link or cut from it
// land in that line.
bool endsAsWritten(ByteView text) {
  if (text.empty() || text.back() == '\n') return false;
  const std::string_view chars(reinterpret_cast<const char*>(text.data()), text.size());
  // A writer writes UTF-8; a cut can split a character, added bytes seldom make one.
  const QByteArray bytes =
      QByteArray::fromRawData(chars.data(), static_cast<qsizetype>(chars.size()));
  if (QString::fromUtf8(bytes).toUtf8() != bytes) return false;
  const std::size_t lastBreak = chars.rfind('\n');
  const std::string last(lastBreak == std::string_view::npos ? chars : chars.substr(lastBreak + 1));
  return isLevelLine(last) || isValidRelayURL(last);
}

SchnorrKey newMailboxKey(Bytes& secretOut) {
  for (;;) {
    Bytes candidate = randomBytes(32);
    try {
      SchnorrKey key = SchnorrKey::fromSecret(candidate);
      secretOut = std::move(candidate);
      return key;
    } catch (const CryptoError&) {
      wipe(candidate);  // not a valid secp256k1 secret: draw again
    }
  }
}

Session startSession(DoubleRatchet ratchet, Bytes& secret, std::string_view sendLabel,
                     std::string_view receiveLabel) {
  Session session;
  session.ratchet = std::move(ratchet);
  session.safetyCode = Session::safetyCodeFor(secret);
  session.addresses = AddressBook::forNewSession(hkdf(secret, {}, sendLabel, 32),
                                                 hkdf(secret, {}, receiveLabel, 32));
  wipe(secret);
  return session;
}

}  // namespace

Bytes Invitation::payload() const {
  Bytes out{payloadVersion};
  appendBigEndianUInt32(out, expiryField(expiresAt));
  out.insert(out.end(), kemPublicKey.begin(), kemPublicKey.end());
  out.insert(out.end(), ratchetPublicKey.begin(), ratchetPublicKey.end());
  const std::optional<Bytes> mailboxBytes = bytesFromHex(mailbox);
  if (!mailboxBytes) malformedInvitation();
  out.insert(out.end(), mailboxBytes->begin(), mailboxBytes->end());
  std::vector<std::string> lines = relays;
  if (featureLevel) lines.push_back(std::string(levelPrefix) + std::to_string(*featureLevel));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out.insert(out.end(), lines[i].begin(), lines[i].end());
  }
  return out;
}

std::string Invitation::link() const {
  std::string text = base64Encode(payload());
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  while (!text.empty() && text.back() == '=') text.pop_back();
  return std::string(linkPrefix) + text;
}

Invitation Invitation::fromLink(std::string_view link) {
  const std::string trimmed = trimmedLink(link);
  const std::size_t hash = trimmed.find('#');
  if (hash == std::string::npos) malformedInvitation();
  const std::string head = lowered(trimmed);
  if (head.rfind("ruvo://invite", 0) != 0 && head.rfind("tavelo://invite", 0) != 0)
    malformedInvitation();

  ByteReader reader(decodeFragment(std::string_view(trimmed).substr(hash + 1)));
  if (reader.readByte() != payloadVersion) malformedInvitation();
  Invitation invitation;
  invitation.expiresAt = dateFromSecondsSince1970(reader.readUInt32());
  invitation.kemPublicKey = reader.read(kemPublicKeySize);
  invitation.ratchetPublicKey = reader.read(ratchetPublicKeySize);
  invitation.mailbox = hexString(reader.read(mailboxSize));
  const std::vector<std::string> lines =
      textLines(reader.read(static_cast<std::int64_t>(reader.remaining())));

  for (const std::string& line : lines) {
    if (invitation.relays.size() == maximumRelays) break;
    if (!isValidRelayURL(line) || !hasPublicHost(line)) continue;
    // A link from a stranger must not make us open one connection per line.
    if (std::find(invitation.relays.begin(), invitation.relays.end(), line) !=
        invitation.relays.end()) {
      continue;
    }
    invitation.relays.push_back(line);
  }
  if (!lines.empty()) invitation.featureLevel = levelOf(lines.back());
  if (invitation.relays.empty()) malformedInvitation();

  constexpr std::size_t mlkemPublicKeySize = platform::MLKEM768PrivateKey::publicKeyByteCount;
  if (!platform::MLKEM768PrivateKey::isValidPublicKey(
          ByteView(invitation.kemPublicKey).first(mlkemPublicKeySize))) {
    throw platform::PlatformCryptoError(platform::PlatformCryptoError::Kind::invalidKey,
                                        "X-Wing public key refused");
  }
  return invitation;
}

Invitation Invitation::fromEnteredLink(std::string_view link) {
  Invitation invitation = fromLink(link);
  // fromLink has checked the scheme, the "#" and the Base64.
  const std::string trimmed = trimmedLink(link);
  const std::string_view fragment = std::string_view(trimmed).substr(trimmed.find('#') + 1);
  const Bytes payload = decodeFragment(fragment);
  if (!isWrittenEncoding(fragment, payload) ||
      !endsAsWritten(ByteView(payload).subspan(fixedPayloadSize))) {
    malformedInvitation();
  }
  return invitation;
}

std::pair<Invitation, InvitationSecrets> Invitation::make(std::vector<std::string> relays,
                                                          std::int64_t featureLevel,
                                                          double lifetime, Date now) {
  const platform::XWingPrivateKey kemKey;
  const platform::X25519PrivateKey ratchetKey;
  Bytes mailboxSecret;
  const SchnorrKey mailboxKey = newMailboxKey(mailboxSecret);

  Invitation invitation;
  invitation.kemPublicKey = kemKey.publicKey();
  invitation.ratchetPublicKey = ratchetKey.publicKey();
  invitation.mailbox = hexString(mailboxKey.publicKey());
  invitation.relays = std::move(relays);
  invitation.expiresAt = dateFromSecondsSince1970(std::trunc(secondsSince1970(now) + lifetime));
  if (featureLevel >= sparseLevel) invitation.featureLevel = featureLevel;

  InvitationSecrets secrets(kemKey.seedRepresentation(), ratchetKey.rawRepresentation(),
                            std::move(mailboxSecret));
  return {std::move(invitation), std::move(secrets)};
}

std::pair<Session, Bytes> Invitation::accept(Date now, std::int64_t ownFeatureLevel) const {
  if (now >= expiresAt) throw CryptoError(CryptoError::Case::invitationExpired);
  platform::KEMResult kem = platform::XWingPrivateKey::encapsulate(kemPublicKey);
  Bytes secret = sessionSecret(kem.sharedSecret);
  wipe(kem.sharedSecret);
  const bool sparse = std::min(ownFeatureLevel, featureLevel.value_or(1)) > 3;
  DoubleRatchet ratchet = DoubleRatchet::startAsInitiator(secret, ratchetPublicKey, sparse);
  Session session =
      startSession(std::move(ratchet), secret, "address/initiator", "address/responder");
  return {std::move(session), std::move(kem.encapsulated)};
}

Bytes Invitation::sessionSecret(ByteView sharedSecret) const {
  return hkdf(sharedSecret, platform::SHA256::hash(payload()), "session", 32);
}

Session InvitationSecrets::complete(const Invitation& invitation, ByteView encapsulated) const {
  const platform::XWingPrivateKey kemKey(kemSeed);
  Bytes shared = kemKey.decapsulate(encapsulated);
  Bytes secret = invitation.sessionSecret(shared);
  wipe(shared);
  DoubleRatchet ratchet = DoubleRatchet::startAsResponder(secret, ratchetPrivateKey);
  return startSession(std::move(ratchet), secret, "address/responder", "address/initiator");
}

}  // namespace ruvo
