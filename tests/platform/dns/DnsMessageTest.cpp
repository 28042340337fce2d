// The DNS wire format: the query bytes, answers captured from unbound's DNS-over-HTTPS listener,
// and answers that break the format in the ways a hostile or broken resolver could.
#include <gtest/gtest.h>

#include <QByteArray>
#include <string>

#include "platform/dns/DnsMessage.hpp"

namespace ruvo::platform::dns {
namespace {

Bytes fromHex(const char* hex) {
  const QByteArray raw = QByteArray::fromHex(hex);
  return Bytes(raw.begin(), raw.end());
}

std::vector<QString> texts(const std::vector<QHostAddress>& addresses) {
  std::vector<QString> out;
  for (const QHostAddress& address : addresses) out.push_back(address.toString());
  return out;
}

// Answers of unbound 1.17 (local data) to queries for names under dohonly.example, as POSTed by
// curl; the query for relay1's A record is the one buildQuery must produce.
constexpr const char* kQueryRelay1A =
    "0000010000010000000000000672656c61793107646f686f6e6c79076578616d706c650000010001";
constexpr const char* kAnswerRelay1A =
    "0000858000010001000000000672656c61793107646f686f6e6c79076578616d706c650000010001c00c00010001"
    "0000003c00047f000002";
constexpr const char* kAnswerV6AAAA =
    "00008580000100010000000002763607646f686f6e6c79076578616d706c6500001c0001c00c001c00010000003c"
    "001000000000000000000000000000000001";
constexpr const char* kAnswerTwoA =
    "0000858000010002000000000374776f07646f686f6e6c79076578616d706c650000010001c00c00010001000000"
    "3c00047f000004c00c000100010000003c00047f000003";
constexpr const char* kAnswerRelay1NoAAAA =
    "0000858000010000000000000672656c61793107646f686f6e6c79076578616d706c6500001c0001";
constexpr const char* kAnswerMissingNx =
    "000085830001000000000000076d697373696e6707646f686f6e6c79076578616d706c650000010001";
// alias.dohonly.example CNAME relay1.dohonly.example, without the target's address.
constexpr const char* kAnswerAliasOnly =
    "00008580000100010000000005616c69617307646f686f6e6c79076578616d706c650000010001c00c0005000100"
    "00003c00090672656c617931c012";

TEST(DnsMessageTest, QueryIsIdZeroRecursionDesiredOneQuestionOfClassIN) {
  EXPECT_EQ(DnsMessage::buildQuery("relay1.dohonly.example", RecordType::A),
            fromHex(kQueryRelay1A));
  // A final dot names the same host; AAAA differs only in the type.
  EXPECT_EQ(DnsMessage::buildQuery("relay1.dohonly.example.", RecordType::A),
            fromHex(kQueryRelay1A));
  Bytes aaaa = fromHex(kQueryRelay1A);
  aaaa[aaaa.size() - 3] = 28;
  EXPECT_EQ(DnsMessage::buildQuery("relay1.dohonly.example", RecordType::AAAA), aaaa);
}

TEST(DnsMessageTest, QueryRefusesNamesTheWireCannotCarry) {
  const std::string label63(63, 'a');
  // 4 labels of 63 and one of 61 with the dots: 253 characters, 255 bytes on the wire.
  const std::string longest = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  EXPECT_NO_THROW(DnsMessage::buildQuery(label63 + ".example", RecordType::A));
  EXPECT_NO_THROW(DnsMessage::buildQuery(longest, RecordType::A));

  for (const std::string& name :
       {std::string(), std::string("."), std::string("a..b"), std::string(".a"),
        std::string(64, 'a') + ".example", longest + "b", std::string("a b.example"),
        std::string("caf\xC3\xA9.example"), std::string("a\0b", 3)}) {
    try {
      DnsMessage::buildQuery(name, RecordType::A);
      ADD_FAILURE() << "accepted \"" << name << "\"";
    } catch (const DnsError& error) {
      EXPECT_EQ(error.kind(), DnsError::Kind::invalidName) << name;
    }
  }
}

TEST(DnsMessageTest, ParsesCapturedAnswers) {
  const DnsAnswer a =
      DnsMessage::parseAnswer(fromHex(kAnswerRelay1A), "relay1.dohonly.example", RecordType::A);
  EXPECT_EQ(texts(a.addresses), std::vector<QString>{"127.0.0.2"});
  EXPECT_FALSE(a.nameError);
  // Names compare without regard to case or a final dot.
  EXPECT_EQ(texts(DnsMessage::parseAnswer(fromHex(kAnswerRelay1A), "Relay1.DOHONLY.example.",
                                          RecordType::A)
                      .addresses),
            std::vector<QString>{"127.0.0.2"});

  EXPECT_EQ(
      texts(DnsMessage::parseAnswer(fromHex(kAnswerV6AAAA), "v6.dohonly.example", RecordType::AAAA)
                .addresses),
      std::vector<QString>{"::1"});
  // Answer order is kept.
  EXPECT_EQ(
      texts(DnsMessage::parseAnswer(fromHex(kAnswerTwoA), "two.dohonly.example", RecordType::A)
                .addresses),
      (std::vector<QString>{"127.0.0.4", "127.0.0.3"}));

  const DnsAnswer noData = DnsMessage::parseAnswer(fromHex(kAnswerRelay1NoAAAA),
                                                   "relay1.dohonly.example", RecordType::AAAA);
  EXPECT_TRUE(noData.addresses.empty());
  EXPECT_FALSE(noData.nameError);

  const DnsAnswer missing =
      DnsMessage::parseAnswer(fromHex(kAnswerMissingNx), "missing.dohonly.example", RecordType::A);
  EXPECT_TRUE(missing.addresses.empty());
  EXPECT_TRUE(missing.nameError);

  const DnsAnswer alias =
      DnsMessage::parseAnswer(fromHex(kAnswerAliasOnly), "alias.dohonly.example", RecordType::A);
  EXPECT_TRUE(alias.addresses.empty());
  EXPECT_EQ(alias.canonicalName, "relay1.dohonly.example");
}

// Builds answers for the cases no resolver at hand produces.
class AnswerBuilder {
 public:
  explicit AnswerBuilder(const std::string& question, std::uint16_t type = 1) {
    bytes_ = {0, 0, 0x81, 0x80, 0, 1, 0, 0, 0, 0, 0, 0};
    name(question);
    u16(type);
    u16(1);
  }
  AnswerBuilder& name(const std::string& text) {
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t dot = std::min(text.find('.', start), text.size());
      bytes_.push_back(static_cast<std::uint8_t>(dot - start));
      bytes_.insert(bytes_.end(), text.begin() + static_cast<long>(start),
                    text.begin() + static_cast<long>(dot));
      start = dot + 1;
    }
    bytes_.push_back(0);
    return *this;
  }
  AnswerBuilder& u16(std::uint16_t value) {
    bytes_.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes_.push_back(static_cast<std::uint8_t>(value & 0xFF));
    return *this;
  }
  // One answer record with an uncompressed owner; rdata as given.
  AnswerBuilder& record(const std::string& owner, std::uint16_t type, const Bytes& rdata) {
    name(owner);
    u16(type).u16(1).u16(0).u16(60).u16(static_cast<std::uint16_t>(rdata.size()));
    bytes_.insert(bytes_.end(), rdata.begin(), rdata.end());
    ++bytes_[7];
    return *this;
  }
  AnswerBuilder& cname(const std::string& owner, const std::string& target) {
    AnswerBuilder encoded("x");
    encoded.bytes_.clear();
    encoded.name(target);
    return record(owner, 5, encoded.bytes_);
  }
  Bytes bytes_;
};

TEST(DnsMessageTest, FollowsAliasChainsAndIgnoresAddressesOfOtherNames) {
  const Bytes answer = AnswerBuilder("www.example")
                           .record("decoy.example", 1, {6, 6, 6, 6})
                           .cname("www.example", "mid.example")
                           .record("www.example", 1, {7, 7, 7, 7})
                           .cname("MID.example", "end.example")
                           .record("end.example", 1, {1, 2, 3, 4})
                           .bytes_;
  const DnsAnswer parsed = DnsMessage::parseAnswer(answer, "www.example", RecordType::A);
  EXPECT_EQ(parsed.canonicalName, "end.example");
  EXPECT_EQ(texts(parsed.addresses), std::vector<QString>{"1.2.3.4"});

  // Records of another type or class are passed over.
  Bytes other = AnswerBuilder("www.example").record("www.example", 16, {3, 'a', 'b', 'c'}).bytes_;
  EXPECT_TRUE(DnsMessage::parseAnswer(other, "www.example", RecordType::A).addresses.empty());
}

TEST(DnsMessageTest, RejectsMalformedAnswers) {
  const Bytes good = fromHex(kAnswerRelay1A);
  const std::string name = "relay1.dohonly.example";
  struct Case {
    const char* what;
    Bytes message;
    std::string name = "relay1.dohonly.example";
    RecordType type = RecordType::A;
    DnsError::Kind kind = DnsError::Kind::malformed;
  };
  const auto patched = [&](std::size_t at, std::uint8_t value) {
    Bytes copy = good;
    copy[at] = value;
    return copy;
  };
  std::vector<Case> cases{
      {"id not 0", patched(1, 7)},
      {"a query, not a response", patched(2, 0x05)},
      {"opcode other than query", patched(2, 0x80 | (2 << 3))},
      {"truncated flag", patched(2, 0x87)},
      {"server failure", patched(3, 0x82), name, RecordType::A, DnsError::Kind::serverFailure},
      {"refused", patched(3, 0x85), name, RecordType::A, DnsError::Kind::serverFailure},
      {"no question", patched(5, 0)},
      {"two questions", patched(5, 2)},
      {"other question name", good, "relay2.dohonly.example"},
      {"other question type", good, name, RecordType::AAAA},
      {"question class CH", patched(39, 3)},
      {"more answers than present", patched(7, 2)},
      // The answer's owner is a pointer (c00c) at 40: make it point at itself, forwards, and at
      // an unknown label type.
      {"pointer to itself", patched(41, 40)},
      {"pointer forwards", patched(41, 50)},
      {"extended label type", patched(40, 0x40)},
      {"A record of 5 bytes",
       [&] {
         Bytes copy = good;
         copy[51] = 5;
         copy.push_back(0);
         return copy;
       }()},
      {"rdata past the end", patched(51, 9)},
      {"AAAA record of 4 bytes",
       [&] {
         Bytes copy = fromHex(kAnswerV6AAAA);
         copy[47] = 4;
         copy.resize(copy.size() - 12);
         return copy;
       }(),
       "v6.dohonly.example", RecordType::AAAA},
      {"alias loop",
       AnswerBuilder("a.example")
           .cname("a.example", "b.example")
           .cname("b.example", "a.example")
           .bytes_,
       "a.example"},
      {"longer than a DNS message",
       [&] {
         Bytes copy = good;
         copy.resize(DnsMessage::kMaxMessageSize + 1);
         return copy;
       }()},
  };
  // An owner name "x" followed by a pointer to that very "x": the pointer lies before itself,
  // yet following it reaches it again, a loop that "points before the pointer" would not catch.
  {
    Bytes loop = AnswerBuilder("ab.example").bytes_;
    loop[7] = 1;
    const std::size_t owner = loop.size();
    loop.insert(loop.end(), {1, 'x', 0xC0, static_cast<std::uint8_t>(owner)});
    loop.insert(loop.end(), {0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 1, 2, 3, 4});
    cases.push_back({"pointer back into the same name", loop, "ab.example"});
  }
  for (std::size_t length = 0; length < good.size(); ++length) {
    cases.push_back({"cut short", Bytes(good.begin(), good.begin() + static_cast<long>(length))});
  }

  for (const Case& c : cases) {
    try {
      DnsMessage::parseAnswer(c.message, c.name, c.type);
      ADD_FAILURE() << c.what << " (" << c.message.size() << " bytes) was accepted";
    } catch (const DnsError& error) {
      EXPECT_EQ(error.kind(), c.kind) << c.what << ": " << error.what();
    }
  }
}

}  // namespace
}  // namespace ruvo::platform::dns
