// Fuzz targets of the direct route's name resolution: the resolver's DNS answers and the
// handshakes the loopback SOCKS5 shim reads from its clients.

#include <QByteArray>
#include <vector>

#include "fuzz/FuzzSupport.hpp"
#include "platform/dns/DnsMessage.hpp"
#include "platform/dns/ResolvingSocksShim.hpp"

namespace ruvo::fuzz {
namespace {

using platform::dns::DnsError;
using platform::dns::DnsMessage;
using platform::dns::RecordType;
using platform::dns::ResolvingSocksShim;

constexpr std::string_view kAskedName = "relay.example.com";

// The first byte chooses the record type (bit 0) and whether the rest is an answer to the
// question for kAskedName or a name to build a query for (bit 1).
void runDnsAnswer(const std::uint8_t* data, std::size_t size) {
  Input input(data, size);
  const std::uint8_t choice = input.byte();
  const RecordType type = (choice & 1) ? RecordType::AAAA : RecordType::A;
  refusing<DnsError>([&] {
    if (choice & 2) {
      (void)DnsMessage::buildQuery(input.restText(), type);
    } else {
      (void)DnsMessage::parseAnswer(input.rest(), kAskedName, type);
    }
  });
}

void appendU16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// A resource record whose owner is a compression pointer.
void appendRecord(Bytes& out, std::uint16_t owner, std::uint16_t type, ByteView data) {
  appendU16(out, static_cast<std::uint16_t>(0xC000 | owner));
  appendU16(out, type);
  appendU16(out, 1);  // IN
  out.insert(out.end(), {0, 0, 0x0E, 0x10});
  appendU16(out, static_cast<std::uint16_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
}

// The query turned into a response with the given code and answer count.
Bytes response(RecordType type, std::uint8_t code, std::uint16_t answers) {
  Bytes out = DnsMessage::buildQuery(kAskedName, type);
  out[2] = 0x81;
  out[3] = static_cast<std::uint8_t>(0x80 | code);
  out[6] = static_cast<std::uint8_t>(answers >> 8);
  out[7] = static_cast<std::uint8_t>(answers & 0xFF);
  return out;
}

std::vector<Bytes> dnsAnswerSeeds() {
  constexpr std::uint16_t question = 12;
  Bytes plain = response(RecordType::A, 0, 2);
  appendRecord(plain, question, 1, Bytes{192, 0, 2, 1});
  appendRecord(plain, question, 1, Bytes{192, 0, 2, 2});

  // An alias to edge.example.net, whose AAAA record follows.
  Bytes aliased = response(RecordType::AAAA, 0, 2);
  const Bytes target{4,   'e', 'd', 'g', 'e', 7,   'e', 'x', 'a',
                     'm', 'p', 'l', 'e', 3,   'n', 'e', 't', 0};
  const auto targetAt = static_cast<std::uint16_t>(aliased.size() + 12);
  appendRecord(aliased, question, 5, target);
  Bytes address(16, 0);
  address[0] = 0x20;
  address[1] = 0x01;
  address[15] = 1;
  appendRecord(aliased, targetAt, 28, address);

  return {tagged(0, plain), tagged(1, aliased), tagged(0, response(RecordType::A, 3, 0)),
          tagged(2, "relay.example.com.")};
}

// Reads a client's handshake as the shim does: message after message from the bytes not yet
// taken, each first from every shorter prefix, as bytes arrive in pieces.
void runResolverShim(const std::uint8_t* data, std::size_t size) {
  using Stage = ResolvingSocksShim::HandshakeStage;
  using Kind = ResolvingSocksShim::HandshakeMessage::Kind;
  constexpr qsizetype kLongestMessage = 3 + 255 + 255;
  QByteArray buffer(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  for (Stage stage : {Stage::greeting, Stage::authentication, Stage::request}) {
    for (qsizetype cut = 0; cut < std::min(buffer.size(), kLongestMessage); ++cut) {
      (void)ResolvingSocksShim::readHandshake(stage, buffer.left(cut));
    }
    const auto message = ResolvingSocksShim::readHandshake(stage, buffer);
    if (message.kind != Kind::greeting && message.kind != Kind::credentials) return;
    buffer.remove(0, message.length);
  }
}

std::vector<Bytes> resolverShimSeeds() {
  const std::string greeting("\x05\x02\x00\x02", 4);
  const std::string credentials =
      std::string("\x01\x05", 2) + "group" + "\x20" + std::string(32, 'f');
  const std::string port("\x01\xbb", 2);
  return {
      bytesOf(greeting + credentials + std::string("\x05\x01\x00\x03\x11", 5) +
              "relay.example.com" + port + "early"),
      bytesOf(greeting + credentials + std::string("\x05\x01\x00\x01\xc0\x00\x02\x01", 8) + port),
      bytesOf(greeting + credentials + std::string("\x05\x01\x00\x04", 4) + std::string(15, '\0') +
              '\x01' + port)};
}

constexpr Target kDnsTargets[] = {
    {"dns_answer", runDnsAnswer, dnsAnswerSeeds},
    {"socks_resolver_shim", runResolverShim, resolverShimSeeds},
};

}  // namespace

std::span<const Target> dnsTargets() { return kDnsTargets; }

}  // namespace ruvo::fuzz
