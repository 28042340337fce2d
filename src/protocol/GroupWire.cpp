#include "protocol/GroupWire.hpp"

#include <type_traits>

#include "crypto/CryptoError.hpp"

namespace ruvo {

using namespace wire;

namespace {

Json fieldsOf(const GroupWire::Case& value) {
  return std::visit(
      [](const auto& c) -> Json {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, GroupWire::Text>) {
          Json out = {{"id", uuidJson(c.id)}, {"body", c.body}, {"sentAt", dateJson(c.sentAt)}};
          putOptional(out, "ttl", c.ttl, [](std::int64_t v) { return Json(v); });
          return out;
        } else if constexpr (std::is_same_v<T, GroupWire::File>) {
          return {{"_0", c.offer.toJson()}};
        } else if constexpr (std::is_same_v<T, GroupWire::Receipt>) {
          return {{"ids", uuidListJson(c.ids)}};
        } else if constexpr (std::is_same_v<T, GroupWire::Rename>) {
          return {{"name", c.name}};
        } else if constexpr (std::is_same_v<T, GroupWire::SetTimer>) {
          Json out = Json::object();
          putOptional(out, "seconds", c.seconds, [](std::int64_t v) { return Json(v); });
          return out;
        } else {
          static_assert(std::is_same_v<T, GroupWire::Left>);
          return Json::object();
        }
      },
      value);
}

GroupWire::Case readGroupCase(std::size_t index, const Json& f) {
  using G = GroupWire;
  switch (index) {
    case 0:
      return G::Text{required(f, "id", readUuid), required(f, "body", readString),
                     required(f, "sentAt", readDate), optional(f, "ttl", readInt64)};
    case 1:
      return G::File{FileOffer::fromJson(requiredMember(f, "_0"))};
    case 2:
      return G::Receipt{required(f, "ids", readUuidList)};
    case 3:
      return G::Rename{required(f, "name", readString)};
    case 4:
      return G::SetTimer{optional(f, "seconds", readInt64)};
    default:
      return G::Left{};
  }
}

}  // namespace

static_assert(std::variant_size_v<GroupWire::Case> == std::size(GroupWire::caseNames));

Json GroupWire::toJson() const {
  Json out = Json::object();
  out[std::string(caseName())] = fieldsOf(value);
  return out;
}

Bytes GroupWire::json() const {
  const std::string text = dump(toJson());
  if (text.size() >= jsonLimit) throw CryptoError(CryptoError::Case::messageTooLarge);
  return Bytes(text.begin(), text.end());
}

GroupWire GroupWire::fromJson(const Json& json) {
  const UnionCase found = readUnionCase(json, caseNames);
  return GroupWire{readGroupCase(found.index, *found.value)};
}

GroupWire GroupWire::fromJsonBytes(ByteView json) {
  return fromJson(parse(std::string_view(reinterpret_cast<const char*>(json.data()), json.size())));
}

}  // namespace ruvo
