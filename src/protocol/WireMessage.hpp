#pragma once

#include <QUuid>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/Bytes.hpp"
#include "protocol/Date.hpp"
#include "protocol/FileOffer.hpp"
#include "protocol/GroupEpoch.hpp"
#include "protocol/WireCoding.hpp"

namespace ruvo {

// The content of one sealed one-to-one message: a tagged union coded as a JSON object with
// exactly one member named after the case.
struct WireMessage {
  struct Hello {
    std::string name;
    std::vector<std::string> relays;
    bool operator==(const Hello&) const = default;
  };
  struct Text {
    QUuid id;
    std::string body;
    Date sentAt;
    std::optional<std::int64_t> ttl;
    bool operator==(const Text&) const = default;
  };
  struct Receipt {
    std::vector<QUuid> ids;
    bool operator==(const Receipt&) const = default;
  };
  struct UpdateRelays {  // coded under "_0"
    std::vector<std::string> relays;
    bool operator==(const UpdateRelays&) const = default;
  };
  struct SetTimer {
    std::optional<std::int64_t> seconds;  // absent: off
    bool operator==(const SetTimer&) const = default;
  };
  struct File {  // coded under "_0"
    FileOffer offer;
    bool operator==(const File&) const = default;
  };
  struct Goodbye {
    bool operator==(const Goodbye&) const = default;
  };
  struct Supports {
    std::int64_t featureLevel = 0;
    bool operator==(const Supports&) const = default;
  };
  struct GroupInvite {
    QUuid group;
    std::string name;
    std::vector<std::string> members;
    std::optional<QUuid> invitation;
    bool operator==(const GroupInvite&) const = default;
  };
  struct GroupJoin {
    QUuid group;
    QUuid member;
    Bytes signingKey;
    std::string name;
    std::optional<Bytes> postQuantumKey;
    bool operator==(const GroupJoin&) const = default;
  };
  struct GroupDecline {
    QUuid group;
    std::optional<QUuid> invitation;
    bool operator==(const GroupDecline&) const = default;
  };
  struct GroupKey {
    QUuid group;
    std::string name;
    GroupEpoch epoch;
    QUuid creator;
    std::optional<std::int64_t> timer;
    bool operator==(const GroupKey&) const = default;
  };
  struct GroupRemoved {
    QUuid group;
    bool operator==(const GroupRemoved&) const = default;
  };
  struct GroupLeave {
    QUuid group;
    std::optional<QUuid> member;
    bool operator==(const GroupLeave&) const = default;
  };
  struct GroupSigningKey {
    QUuid group;
    QUuid member;
    Bytes postQuantumKey;
    bool operator==(const GroupSigningKey&) const = default;
  };

  // In the order of the case names below.
  using Case = std::variant<Hello, Text, Receipt, UpdateRelays, SetTimer, File, Goodbye, Supports,
                            GroupInvite, GroupJoin, GroupDecline, GroupKey, GroupRemoved,
                            GroupLeave, GroupSigningKey>;
  static constexpr std::string_view caseNames[] = {
      "hello",        "text",     "receipt",      "updateRelays", "setTimer",
      "file",         "goodbye",  "supports",     "groupInvite",  "groupJoin",
      "groupDecline", "groupKey", "groupRemoved", "groupLeave",   "groupSigningKey"};

  Case value;

  bool operator==(const WireMessage&) const = default;

  // Takes nothing; returns the case's name as it is coded.
  std::string_view caseName() const { return caseNames[value.index()]; }

  // Takes nothing; returns the coded JSON value.
  wire::Json toJson() const;
  // Takes nothing; returns the coded JSON text in UTF-8.
  Bytes json() const;
  // Takes nothing; returns the JSON text padded for sealing; throws CryptoError(messageTooLarge)
  // when the JSON is longer than 16380 bytes.
  Bytes padded() const;

  // Takes a JSON value; returns the message; throws DecodingError ("Invalid number
  // of keys found, expected one." unless exactly one known case is present).
  static WireMessage fromJson(const wire::Json& json);
  // Takes the plaintext the ratchet opened; returns the message; throws CryptoError(malformed)
  // for a bad length prefix and DecodingError for JSON that does not decode.
  static WireMessage fromPadded(ByteView padded);
};

}  // namespace ruvo
