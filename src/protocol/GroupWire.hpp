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
#include "protocol/WireCoding.hpp"

namespace ruvo {

// The content of one group message, what every member sees: a tagged union coded like
// WireMessage, with six cases of its own.
struct GroupWire {
  // A group message's JSON must stay below this many bytes to fit its envelope.
  static constexpr std::size_t jsonLimit = 11056;

  struct Text {
    QUuid id;
    std::string body;
    Date sentAt;
    std::optional<std::int64_t> ttl;
    bool operator==(const Text&) const = default;
  };
  struct File {  // coded under "_0"
    FileOffer offer;
    bool operator==(const File&) const = default;
  };
  struct Receipt {
    std::vector<QUuid> ids;
    bool operator==(const Receipt&) const = default;
  };
  struct Rename {
    std::string name;
    bool operator==(const Rename&) const = default;
  };
  struct SetTimer {
    std::optional<std::int64_t> seconds;  // absent: off
    bool operator==(const SetTimer&) const = default;
  };
  struct Left {
    bool operator==(const Left&) const = default;
  };

  using Case = std::variant<Text, File, Receipt, Rename, SetTimer, Left>;
  static constexpr std::string_view caseNames[] = {"text",   "file",     "receipt",
                                                   "rename", "setTimer", "left"};

  Case value;

  bool operator==(const GroupWire&) const = default;

  // Takes nothing; returns the case's name as it is coded.
  std::string_view caseName() const { return caseNames[value.index()]; }

  // Takes nothing; returns the coded JSON value.
  wire::Json toJson() const;
  // Takes nothing; returns the JSON text in UTF-8; throws CryptoError(messageTooLarge) when it is
  // jsonLimit bytes or longer.
  Bytes json() const;

  // Takes a JSON value; returns the group message; throws DecodingError ("Invalid
  // number of keys found, expected one." unless exactly one known case is present).
  static GroupWire fromJson(const wire::Json& json);
  // Takes UTF-8 JSON bytes; returns the group message; throws DecodingError.
  static GroupWire fromJsonBytes(ByteView json);
};

}  // namespace ruvo
