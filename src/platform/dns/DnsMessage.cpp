#include "platform/dns/DnsMessage.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace ruvo::platform::dns {

namespace {

constexpr std::uint16_t kClassIN = 1;
constexpr std::uint16_t kTypeCNAME = 5;
constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kMaxNameWireLength = 255;
constexpr std::size_t kMaxLabelLength = 63;
// Longer alias chains than this are refused as a misconfiguration (resolvers stop well before).
constexpr int kMaxAliasChain = 16;

[[noreturn]] void malformed(const std::string& why) {
  throw DnsError(DnsError::Kind::malformed, "malformed DNS answer: " + why);
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The comparable form of a name: ASCII lower case, no final dot.
std::string normalised(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  std::string out(name);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

// Reads a message with every offset checked against its end.
class Reader {
 public:
  explicit Reader(ByteView message) : m_(message) {}

  std::size_t size() const { return m_.size(); }

  std::uint16_t u16(std::size_t at) const {
    need(at, 2);
    return static_cast<std::uint16_t>((m_[at] << 8) | m_[at + 1]);
  }

  std::uint32_t u32(std::size_t at) const {
    need(at, 4);
    return (std::uint32_t{m_[at]} << 24) | (std::uint32_t{m_[at + 1]} << 16) |
           (std::uint32_t{m_[at + 2]} << 8) | std::uint32_t{m_[at + 3]};
  }

  const std::uint8_t* bytes(std::size_t at, std::size_t count) const {
    need(at, count);
    return m_.data() + at;
  }

  // Reads the name at `at`; returns it normalised and sets `end` to the offset just past it in
  // place (past its first compression pointer, if any). A pointer must lead below the start of
  // the labels it ends, so every jump goes strictly lower and no pointer chain can loop.
  std::string name(std::size_t at, std::size_t& end) const {
    std::string out;
    std::size_t wireLength = 1;
    std::size_t pos = at;
    std::size_t runStart = at;
    bool jumped = false;
    for (;;) {
      need(pos, 1);
      const std::uint8_t length = m_[pos];
      if ((length & 0xC0) == 0xC0) {
        need(pos, 2);
        const std::size_t target = (std::size_t{length & 0x3Fu} << 8) | m_[pos + 1];
        if (target >= runStart) malformed("compression pointer does not point backwards");
        if (!jumped) end = pos + 2;
        jumped = true;
        pos = runStart = target;
        continue;
      }
      if ((length & 0xC0) != 0) malformed("unknown label type");
      if (length == 0) {
        if (!jumped) end = pos + 1;
        return out;
      }
      need(pos + 1, length);
      wireLength += length + 1u;
      if (wireLength > kMaxNameWireLength) malformed("name longer than 255 bytes");
      if (!out.empty()) out += '.';
      for (std::size_t i = 0; i < length; ++i) out += lower(static_cast<char>(m_[pos + 1 + i]));
      pos += 1u + length;
    }
  }

 private:
  void need(std::size_t at, std::size_t count) const {
    if (at > m_.size() || count > m_.size() - at) malformed("message cut short");
  }

  ByteView m_;
};

}  // namespace

Bytes DnsMessage::buildQuery(std::string_view name, RecordType type) {
  const auto invalid = [&](const std::string& why) -> DnsError {
    return DnsError(DnsError::Kind::invalidName,
                    "cannot ask for \"" + std::string(name) + "\": " + why);
  };
  std::string_view rest = name;
  if (!rest.empty() && rest.back() == '.') rest.remove_suffix(1);
  if (rest.empty()) throw invalid("empty name");

  // Header: id 0 (RFC 8484 keeps answers cacheable by HTTP), flags with only RD, one question.
  Bytes query{0, 0, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
  std::size_t wireLength = 1;
  while (true) {
    const std::size_t dot = rest.find('.');
    const std::string_view label = rest.substr(0, dot);
    if (label.empty()) throw invalid("empty label");
    if (label.size() > kMaxLabelLength) throw invalid("label longer than 63 bytes");
    for (const char c : label) {
      // Printable ASCII only: names reach us in their ASCII (punycode) form.
      if (c <= 0x20 || c >= 0x7F) throw invalid("character outside printable ASCII");
    }
    wireLength += label.size() + 1;
    if (wireLength > kMaxNameWireLength) throw invalid("name longer than 255 bytes");
    query.push_back(static_cast<std::uint8_t>(label.size()));
    query.insert(query.end(), label.begin(), label.end());
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  query.push_back(0);
  const auto code = static_cast<std::uint16_t>(type);
  query.insert(query.end(), {static_cast<std::uint8_t>(code >> 8),
                             static_cast<std::uint8_t>(code & 0xFF), 0, kClassIN});
  return query;
}

DnsAnswer DnsMessage::parseAnswer(ByteView message, std::string_view name, RecordType type) {
  const Reader r(message);
  if (message.size() > kMaxMessageSize) malformed("longer than 65535 bytes");
  if (message.size() < kHeaderSize) malformed("message cut short");
  if (r.u16(0) != 0) malformed("id is not 0");
  const std::uint16_t flags = r.u16(2);
  if ((flags & 0x8000) == 0) malformed("not a response");
  if (((flags >> 11) & 0xF) != 0) malformed("not a standard query");
  if ((flags & 0x0200) != 0) malformed("truncated");
  const int rcode = flags & 0xF;
  if (rcode != 0 && rcode != 3) {
    throw DnsError(DnsError::Kind::serverFailure,
                   "resolver answered with error code " + std::to_string(rcode));
  }

  const std::string question = normalised(name);
  if (r.u16(4) != 1) malformed("not exactly one question");
  const std::uint16_t answerCount = r.u16(6);
  std::size_t pos = kHeaderSize;
  std::size_t end = 0;
  if (r.name(pos, end) != question) malformed("answers another name");
  pos = end;
  if (r.u16(pos) != static_cast<std::uint16_t>(type) || r.u16(pos + 2) != kClassIN) {
    malformed("answers another type or class");
  }
  pos += 4;

  DnsAnswer answer;
  answer.canonicalName = question;
  if (rcode == 3) {
    answer.nameError = true;
    return answer;
  }

  std::map<std::string, std::string> aliases;
  std::vector<std::pair<std::string, QHostAddress>> records;
  for (std::uint16_t i = 0; i < answerCount; ++i) {
    const std::string owner = r.name(pos, end);
    pos = end;
    const std::uint16_t recordType = r.u16(pos);
    const std::uint16_t recordClass = r.u16(pos + 2);
    const std::uint16_t length = r.u16(pos + 8);
    const std::size_t data = pos + 10;
    r.bytes(data, length);
    pos = data + length;
    if (recordClass != kClassIN) continue;
    if (recordType == kTypeCNAME) {
      const std::string target = r.name(data, end);
      if (end != data + length) malformed("alias record of the wrong length");
      aliases.emplace(owner, target);
    } else if (recordType == static_cast<std::uint16_t>(type)) {
      if (type == RecordType::A) {
        if (length != 4) malformed("A record of the wrong length");
        records.emplace_back(owner, QHostAddress(r.u32(data)));
      } else {
        if (length != 16) malformed("AAAA record of the wrong length");
        Q_IPV6ADDR raw;
        std::copy_n(r.bytes(data, 16), 16, raw.c);
        records.emplace_back(owner, QHostAddress(raw));
      }
    }
  }

  // Follow the alias chain from the question; only addresses of its last name count, so a
  // record for an unrelated name in the answer is ignored.
  std::set<std::string> seen{question};
  for (int hops = 0;; ++hops) {
    const auto alias = aliases.find(answer.canonicalName);
    if (alias == aliases.end()) break;
    if (hops == kMaxAliasChain) malformed("alias chain too long");
    if (!seen.insert(alias->second).second) malformed("alias loop");
    answer.canonicalName = alias->second;
  }
  for (const auto& [owner, address] : records) {
    if (owner == answer.canonicalName) answer.addresses.push_back(address);
  }
  return answer;
}

}  // namespace ruvo::platform::dns
