#include "crypto/DoubleRatchet.hpp"

#include "crypto/Base64.hpp"
#include "crypto/CryptoError.hpp"
#include "crypto/Hex.hpp"
#include "crypto/JsonCoding.hpp"
#include "crypto/KeyDerivation.hpp"
#include "crypto/SecretBytes.hpp"
#include "platform/crypto/PlatformCrypto.hpp"

namespace ruvo {

namespace {

void wipeOptional(std::optional<Bytes>& bytes) {
  if (bytes) wipe(*bytes);
}

void wipeValues(std::map<std::string, Bytes>& map) {
  for (auto& [key, value] : map) wipe(value);
}

nlohmann::json bytesMapToJson(const std::map<std::string, Bytes>& map) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : map) object[key] = coding::fromBytes(value);
  return object;
}

std::map<std::string, Bytes> bytesMapFromJson(const nlohmann::json& object) {
  if (!object.is_object()) throw DecodingError("expected an object of Base64 values");
  std::map<std::string, Bytes> map;
  for (const auto& [key, value] : object.items()) map[key] = coding::toBytes(value);
  return map;
}

void putOptional(nlohmann::json& o, const char* key, const std::optional<Bytes>& bytes) {
  if (bytes) o[key] = coding::fromBytes(*bytes);
}

std::string bytesMapText(const std::map<std::string, Bytes>& map) {
  std::string out = "{";
  for (const auto& [key, value] : map) {
    if (out.size() > 1) out.push_back(',');
    out += coding::quoted(key);
    out += ":\"";
    out += base64Encode(value);
    out.push_back('"');
  }
  out.push_back('}');
  return out;
}

std::string stringsText(const std::vector<std::string>& strings) {
  std::string out = "[";
  for (const std::string& s : strings) {
    if (out.size() > 1) out.push_back(',');
    out += coding::quoted(s);
  }
  out.push_back(']');
  return out;
}

}  // namespace

Bytes x25519SharedSecret(ByteView privateKey, ByteView publicKey) {
  return platform::X25519PrivateKey(privateKey).sharedSecret(publicKey);
}

DoubleRatchet::~DoubleRatchet() {
  wipe(sendingKey);
  wipe(kemSeed);
  wipe(rootKey);
  wipeOptional(sendChain);
  wipeOptional(receiveChain);
  wipeValues(skipped);
  wipe(sendHeaderKey);
  wipe(receiveHeaderKey);
  wipeOptional(nextSendHeaderKey);
  wipeOptional(nextReceiveHeaderKey);
  wipeOptional(nextSendAddressKey);
  wipeOptional(nextReceiveAddressKey);
  wipeOptional(sendAddressKey);
  wipeOptional(receiveAddressKey);
  wipeValues(previousReceiveHeaderKeys);
}

DoubleRatchet DoubleRatchet::startAsInitiator(ByteView sessionSecret, ByteView responderPublic,
                                              bool sparse) {
  DoubleRatchet state;
  const platform::X25519PrivateKey& ratchetKey = state.ownRatchetKey_.fresh();
  Bytes dh = ratchetKey.sharedSecret(responderPublic);
  RootStep step = rootStep(sessionSecret, dh);
  wipe(dh);

  state.sendingKey = secretOf(ratchetKey);
  state.receivingPublic = Bytes(responderPublic.begin(), responderPublic.end());
  state.kemSeed = secretOf(state.ownKEMKey_.fresh());
  state.rootKey = std::move(step.rootKey);
  state.sendChain = std::move(step.chainKey);
  state.sendHeaderKey = hkdf(sessionSecret, {}, "header/initiator", 32);
  state.receiveHeaderKey = hkdf(sessionSecret, {}, "header/responder", 32);
  state.nextSendHeaderKey = std::move(step.nextHeaderKey);
  state.nextSendAddressKey = std::move(step.nextAddressKey);
  if (sparse) {
    state.sparse = SparseKEM::create();
    state.sparseWanted = true;
    state.sendChainSparse = true;
  }
  return state;
}

DoubleRatchet DoubleRatchet::startAsResponder(ByteView sessionSecret, ByteView ownPrivate) {
  DoubleRatchet state;
  state.sendingKey = Bytes(ownPrivate.begin(), ownPrivate.end());
  state.kemSeed = secretOf(state.ownKEMKey_.fresh());
  state.rootKey = Bytes(sessionSecret.begin(), sessionSecret.end());
  state.sendHeaderKey = hkdf(sessionSecret, {}, "header/responder", 32);
  state.receiveHeaderKey = hkdf(sessionSecret, {}, "header/initiator", 32);
  return state;
}

void DoubleRatchet::requestSparseKEM() {
  if (sparseWanted) return;
  if (!sparse) sparse = SparseKEM::create();
  sparseWanted = true;
}

void DoubleRatchet::requestSparseKEM(std::optional<SparseKEM>& madeAhead) {
  if (sparseWanted) return;
  if (!sparse) {
    if (!madeAhead) {
      requestSparseKEM();
      return;
    }
    sparse = std::move(*madeAhead);
    madeAhead.reset();
  }
  sparseWanted = true;
}

void DoubleRatchet::makeKeyObjects() const {
  if (!sendingKey.empty()) ownRatchetKey_.of(sendingKey);
  if (sendChainSparse || sparseWanted) {
    if (sparse) sparse->makeOwnKey();
  } else if (!kemSeed.empty()) {
    ownKEMKey_.of(kemSeed);
  }
}

std::string DoubleRatchet::skippedKeyID(ByteView ratchetPublic, std::uint32_t messageNumber) {
  return hexString(ratchetPublic) + ":" + std::to_string(messageNumber);
}

nlohmann::json DoubleRatchet::toJson() const {
  nlohmann::json o = nlohmann::json::object();
  o["v"] = formatVersion;
  o["sendingKey"] = coding::fromBytes(sendingKey);
  putOptional(o, "receivingPublic", receivingPublic);
  o["kemSeed"] = coding::fromBytes(kemSeed);
  putOptional(o, "theirKEMPublic", theirKEMPublic);
  putOptional(o, "sendKEMCiphertext", sendKEMCiphertext);
  o["rootKey"] = coding::fromBytes(rootKey);
  putOptional(o, "sendChain", sendChain);
  putOptional(o, "receiveChain", receiveChain);
  o["sendCount"] = sendCount;
  o["receiveCount"] = receiveCount;
  o["previousSendCount"] = previousSendCount;
  o["skipped"] = bytesMapToJson(skipped);
  o["skippedOrder"] = skippedOrder;
  o["sendHeaderKey"] = coding::fromBytes(sendHeaderKey);
  o["receiveHeaderKey"] = coding::fromBytes(receiveHeaderKey);
  putOptional(o, "nextSendHeaderKey", nextSendHeaderKey);
  putOptional(o, "nextReceiveHeaderKey", nextReceiveHeaderKey);
  putOptional(o, "nextSendAddressKey", nextSendAddressKey);
  putOptional(o, "nextReceiveAddressKey", nextReceiveAddressKey);
  putOptional(o, "sendAddressKey", sendAddressKey);
  putOptional(o, "receiveAddressKey", receiveAddressKey);
  o["sendRatcheting"] = sendRatcheting;
  o["receiveRatcheting"] = receiveRatcheting;
  o["peerHoldsNextKeys"] = peerHoldsNextKeys;
  o["previousReceiveHeaderKeys"] = bytesMapToJson(previousReceiveHeaderKeys);
  if (sparse) o["sparse"] = sparse->toJson();
  o["sparseWanted"] = sparseWanted;
  o["sendChainSparse"] = sendChainSparse;
  o["sendChainEpoch"] = sendChainEpoch;
  return o;
}

std::string DoubleRatchet::encode() const {
  coding::ObjectText o;
  auto optional = [&](std::string_view key, const std::optional<Bytes>& bytes) {
    if (bytes) o.bytes(key, *bytes);
  };
  o.number("v", formatVersion);
  o.bytes("sendingKey", sendingKey);
  optional("receivingPublic", receivingPublic);
  o.bytes("kemSeed", kemSeed);
  optional("theirKEMPublic", theirKEMPublic);
  optional("sendKEMCiphertext", sendKEMCiphertext);
  o.bytes("rootKey", rootKey);
  optional("sendChain", sendChain);
  optional("receiveChain", receiveChain);
  o.number("sendCount", sendCount);
  o.number("receiveCount", receiveCount);
  o.number("previousSendCount", previousSendCount);
  o.json("skipped", bytesMapText(skipped));
  o.json("skippedOrder", stringsText(skippedOrder));
  o.bytes("sendHeaderKey", sendHeaderKey);
  o.bytes("receiveHeaderKey", receiveHeaderKey);
  optional("nextSendHeaderKey", nextSendHeaderKey);
  optional("nextReceiveHeaderKey", nextReceiveHeaderKey);
  optional("nextSendAddressKey", nextSendAddressKey);
  optional("nextReceiveAddressKey", nextReceiveAddressKey);
  optional("sendAddressKey", sendAddressKey);
  optional("receiveAddressKey", receiveAddressKey);
  o.boolean("sendRatcheting", sendRatcheting);
  o.boolean("receiveRatcheting", receiveRatcheting);
  o.boolean("peerHoldsNextKeys", peerHoldsNextKeys);
  o.json("previousReceiveHeaderKeys", bytesMapText(previousReceiveHeaderKeys));
  if (sparse) o.json("sparse", sparse->encode());
  o.boolean("sparseWanted", sparseWanted);
  o.boolean("sendChainSparse", sendChainSparse);
  o.number("sendChainEpoch", sendChainEpoch);
  return o.finish();
}

DoubleRatchet DoubleRatchet::decode(std::string_view text) {
  nlohmann::json object;
  try {
    object = nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    throw DecodingError(e.what());
  }
  return fromJson(object);
}

DoubleRatchet DoubleRatchet::fromJson(const nlohmann::json& o) {
  DoubleRatchet s;
  s.sendingKey = coding::requireBytes(o, "sendingKey");
  s.receivingPublic = coding::optionalBytes(o, "receivingPublic");
  s.kemSeed = coding::requireBytes(o, "kemSeed");
  s.theirKEMPublic = coding::optionalBytes(o, "theirKEMPublic");
  s.sendKEMCiphertext = coding::optionalBytes(o, "sendKEMCiphertext");
  s.rootKey = coding::requireBytes(o, "rootKey");
  s.sendChain = coding::optionalBytes(o, "sendChain");
  s.receiveChain = coding::optionalBytes(o, "receiveChain");
  s.sendCount = coding::requireUInt32(o, "sendCount");
  s.receiveCount = coding::requireUInt32(o, "receiveCount");
  s.previousSendCount = coding::requireUInt32(o, "previousSendCount");
  s.skipped = bytesMapFromJson(coding::require(o, "skipped"));
  const nlohmann::json& order = coding::require(o, "skippedOrder");
  if (!order.is_array()) throw DecodingError("expected an array of key ids");
  for (const nlohmann::json& id : order) s.skippedOrder.push_back(coding::toString(id));
  s.sendHeaderKey = coding::requireBytes(o, "sendHeaderKey");
  s.receiveHeaderKey = coding::requireBytes(o, "receiveHeaderKey");
  s.nextSendHeaderKey = coding::optionalBytes(o, "nextSendHeaderKey");
  s.nextReceiveHeaderKey = coding::optionalBytes(o, "nextReceiveHeaderKey");
  s.nextSendAddressKey = coding::optionalBytes(o, "nextSendAddressKey");
  s.nextReceiveAddressKey = coding::optionalBytes(o, "nextReceiveAddressKey");
  s.sendAddressKey = coding::optionalBytes(o, "sendAddressKey");
  s.receiveAddressKey = coding::optionalBytes(o, "receiveAddressKey");
  s.sendRatcheting = coding::boolOr(o, "sendRatcheting", false);
  s.receiveRatcheting = coding::boolOr(o, "receiveRatcheting", false);
  s.peerHoldsNextKeys = coding::boolOr(o, "peerHoldsNextKeys", false);
  if (const nlohmann::json* previous = coding::optional(o, "previousReceiveHeaderKeys")) {
    s.previousReceiveHeaderKeys = bytesMapFromJson(*previous);
  }
  if (const nlohmann::json* sparse = coding::optional(o, "sparse")) {
    s.sparse = SparseKEM::fromJson(*sparse);
  }
  s.sparseWanted = coding::boolOr(o, "sparseWanted", false);
  s.sendChainSparse = coding::boolOr(o, "sendChainSparse", false);
  s.sendChainEpoch = coding::uint32Or(o, "sendChainEpoch", 0);
  s.formatVersion = 1;
  return s;
}

}  // namespace ruvo
