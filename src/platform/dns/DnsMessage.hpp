#pragma once

#include <QHostAddress>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bytes.hpp"

namespace ruvo::platform::dns {

// The address records a lookup asks for.
enum class RecordType : std::uint16_t { A = 1, AAAA = 28 };

// Why a name could not be resolved. `name` is a name that cannot be asked for at all; the others
// describe the resolver's answer or the way to it.
class DnsError : public std::runtime_error {
 public:
  enum class Kind {
    invalidName,    // empty, a label longer than 63 bytes, an empty label, over 255 bytes
    malformed,      // the answer breaks the wire format or does not answer our question
    serverFailure,  // the resolver answered with an error code other than "no such name"
    transport,      // the resolver could not be reached, or answered outside the protocol
    timeout,        // no answer within the time allowed
    noResolver,     // no resolver is configured
  };

  DnsError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

// What one answer says about the question it answers.
struct DnsAnswer {
  // The addresses of the requested type that belong to the question's name or to the end of its
  // alias chain, in answer order.
  std::vector<QHostAddress> addresses;
  // The end of the alias (CNAME) chain that starts at the question's name, in lower case without
  // the final dot; the question's name itself when the answer holds no alias for it.
  std::string canonicalName;
  // The resolver said that the name does not exist (NXDOMAIN).
  bool nameError = false;
};

// The DNS wire format (RFC 1035) as DNS over HTTPS uses it: one question, id 0.
class DnsMessage {
 public:
  // Longest message a DNS-over-HTTPS answer may hold.
  static constexpr std::size_t kMaxMessageSize = 65535;

  // Takes a host name (ASCII, as sent on the wire; a final dot is allowed) and a record type;
  // returns the query: id 0, recursion desired, one question of class IN. Throws DnsError
  // (invalidName) for a name that cannot be encoded.
  static Bytes buildQuery(std::string_view name, RecordType type);

  // Takes an answer and the name and type that were asked for; returns what it says. Every
  // offset is checked before it is read; compression pointers must point backwards, so they
  // cannot loop. Throws DnsError: malformed when the message is cut short, breaks the format,
  // is no response to a standard query with id 0, is truncated, or answers another question;
  // serverFailure for an error code other than success or "no such name".
  static DnsAnswer parseAnswer(ByteView message, std::string_view name, RecordType type);
};

}  // namespace ruvo::platform::dns
