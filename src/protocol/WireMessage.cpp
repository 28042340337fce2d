#include "protocol/WireMessage.hpp"

#include <type_traits>

#include "crypto/Padding.hpp"

namespace ruvo {

using namespace wire;

namespace {

Json optionalUuidMember(Json object, const char* key, const std::optional<QUuid>& value) {
  putOptional(object, key, value, uuidJson);
  return object;
}

Json fieldsOf(const WireMessage::Case& value) {
  return std::visit(
      [](const auto& c) -> Json {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, WireMessage::Hello>) {
          return {{"name", c.name}, {"relays", c.relays}};
        } else if constexpr (std::is_same_v<T, WireMessage::Text>) {
          Json out = {{"id", uuidJson(c.id)}, {"body", c.body}, {"sentAt", dateJson(c.sentAt)}};
          putOptional(out, "ttl", c.ttl, [](std::int64_t v) { return Json(v); });
          return out;
        } else if constexpr (std::is_same_v<T, WireMessage::Receipt>) {
          return {{"ids", uuidListJson(c.ids)}};
        } else if constexpr (std::is_same_v<T, WireMessage::UpdateRelays>) {
          return {{"_0", c.relays}};
        } else if constexpr (std::is_same_v<T, WireMessage::SetTimer>) {
          Json out = Json::object();
          putOptional(out, "seconds", c.seconds, [](std::int64_t v) { return Json(v); });
          return out;
        } else if constexpr (std::is_same_v<T, WireMessage::File>) {
          return {{"_0", c.offer.toJson()}};
        } else if constexpr (std::is_same_v<T, WireMessage::Goodbye>) {
          return Json::object();
        } else if constexpr (std::is_same_v<T, WireMessage::Supports>) {
          return {{"featureLevel", c.featureLevel}};
        } else if constexpr (std::is_same_v<T, WireMessage::GroupInvite>) {
          return optionalUuidMember(
              {{"group", uuidJson(c.group)}, {"name", c.name}, {"members", c.members}},
              "invitation", c.invitation);
        } else if constexpr (std::is_same_v<T, WireMessage::GroupJoin>) {
          Json out = {{"group", uuidJson(c.group)},
                      {"member", uuidJson(c.member)},
                      {"signingKey", bytesJson(c.signingKey)},
                      {"name", c.name}};
          putOptional(out, "postQuantumKey", c.postQuantumKey,
                      [](const Bytes& key) { return bytesJson(key); });
          return out;
        } else if constexpr (std::is_same_v<T, WireMessage::GroupDecline>) {
          return optionalUuidMember({{"group", uuidJson(c.group)}}, "invitation", c.invitation);
        } else if constexpr (std::is_same_v<T, WireMessage::GroupKey>) {
          Json out = {{"group", uuidJson(c.group)},
                      {"name", c.name},
                      {"epoch", c.epoch.toJson()},
                      {"creator", uuidJson(c.creator)}};
          putOptional(out, "timer", c.timer, [](std::int64_t v) { return Json(v); });
          return out;
        } else if constexpr (std::is_same_v<T, WireMessage::GroupRemoved>) {
          return {{"group", uuidJson(c.group)}};
        } else if constexpr (std::is_same_v<T, WireMessage::GroupLeave>) {
          return optionalUuidMember({{"group", uuidJson(c.group)}}, "member", c.member);
        } else {
          static_assert(std::is_same_v<T, WireMessage::GroupSigningKey>);
          return {{"group", uuidJson(c.group)},
                  {"member", uuidJson(c.member)},
                  {"postQuantumKey", bytesJson(c.postQuantumKey)}};
        }
      },
      value);
}

WireMessage::Case readCase(std::size_t index, const Json& f) {
  using W = WireMessage;
  switch (index) {
    case 0:
      return W::Hello{required(f, "name", readString), required(f, "relays", readStringList)};
    case 1:
      return W::Text{required(f, "id", readUuid), required(f, "body", readString),
                     required(f, "sentAt", readDate), optional(f, "ttl", readInt64)};
    case 2:
      return W::Receipt{required(f, "ids", readUuidList)};
    case 3:
      return W::UpdateRelays{required(f, "_0", readStringList)};
    case 4:
      return W::SetTimer{optional(f, "seconds", readInt64)};
    case 5:
      return W::File{FileOffer::fromJson(requiredMember(f, "_0"))};
    case 6:
      return W::Goodbye{};
    case 7:
      return W::Supports{required(f, "featureLevel", readInt64)};
    case 8:
      return W::GroupInvite{required(f, "group", readUuid), required(f, "name", readString),
                            required(f, "members", readStringList),
                            optional(f, "invitation", readUuid)};
    case 9:
      return W::GroupJoin{required(f, "group", readUuid), required(f, "member", readUuid),
                          required(f, "signingKey", readBytes), required(f, "name", readString),
                          optional(f, "postQuantumKey", readBytes)};
    case 10:
      return W::GroupDecline{required(f, "group", readUuid), optional(f, "invitation", readUuid)};
    case 11:
      return W::GroupKey{required(f, "group", readUuid), required(f, "name", readString),
                         GroupEpoch::fromJson(requiredMember(f, "epoch")),
                         required(f, "creator", readUuid), optional(f, "timer", readInt64)};
    case 12:
      return W::GroupRemoved{required(f, "group", readUuid)};
    case 13:
      return W::GroupLeave{required(f, "group", readUuid), optional(f, "member", readUuid)};
    default:
      return W::GroupSigningKey{required(f, "group", readUuid), required(f, "member", readUuid),
                                required(f, "postQuantumKey", readBytes)};
  }
}

}  // namespace

static_assert(std::variant_size_v<WireMessage::Case> == std::size(WireMessage::caseNames));

Json WireMessage::toJson() const {
  Json out = Json::object();
  out[std::string(caseName())] = fieldsOf(value);
  return out;
}

Bytes WireMessage::json() const {
  const std::string text = dump(toJson());
  return Bytes(text.begin(), text.end());
}

Bytes WireMessage::padded() const { return padMessage(json()); }

WireMessage WireMessage::fromJson(const Json& json) {
  const UnionCase found = readUnionCase(json, caseNames);
  return WireMessage{readCase(found.index, *found.value)};
}

WireMessage WireMessage::fromPadded(ByteView padded) {
  const Bytes json = unpadMessage(padded);
  return fromJson(parse(std::string_view(reinterpret_cast<const char*>(json.data()), json.size())));
}

}  // namespace ruvo
