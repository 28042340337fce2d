#include "fuzz/FuzzTargets.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "crypto/AddressBook.hpp"
#include "crypto/DoubleRatchet.hpp"
#include "crypto/SchnorrKey.hpp"
#include "fuzz/FuzzSupport.hpp"
#include "protocol/Envelope.hpp"
#include "protocol/GroupWire.hpp"
#include "protocol/Invitation.hpp"
#include "protocol/NostrEvent.hpp"
#include "protocol/WireMessage.hpp"

namespace ruvo::fuzz {
namespace {

// The envelope target's first byte chooses the form, the rest is the envelope.
void runEnvelope(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  const ByteView bytes(data + 1, size - 1);
  refusing([&] {
    switch (data[0] % 3) {
      case 0: (void)Envelope::fromBytes(bytes); break;
      case 1: (void)Envelope::fromPadded(bytes, false); break;
      default: (void)Envelope::fromPadded(bytes, true); break;
    }
  });
}

std::vector<Bytes> envelopeSeeds() {
  Envelope regular;
  regular.header = filled(Envelope::sparseHeaderSize, 0x11);
  regular.body = filled(64, 0x22);
  Envelope first;
  first.kind = Envelope::Kind::first;
  first.kemCiphertext = filled(Envelope::kemCiphertextSize, 0x33);
  first.header = filled(Envelope::fullHeaderSize, 0x44);
  first.body = filled(40, 0x55);
  std::vector<Bytes> seeds;
  for (const Envelope& envelope : {regular, first}) {
    Bytes plain{0};
    const Bytes b = envelope.bytes();
    plain.insert(plain.end(), b.begin(), b.end());
    seeds.push_back(plain);
    Bytes padded{static_cast<std::uint8_t>(envelope.kind == Envelope::Kind::first ? 2 : 1)};
    const Bytes p = envelope.paddedBytes(filled(32, 0x66));
    padded.insert(padded.end(), p.begin(), p.end());
    seeds.push_back(padded);
  }
  return seeds;
}

void runWireMessage(const std::uint8_t* data, std::size_t size) {
  refusing([&] { (void)WireMessage::fromPadded(ByteView(data, size)); });
}

std::vector<Bytes> wireMessageSeeds() {
  const std::string id = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
  std::vector<Bytes> seeds;
  for (const std::string& json :
       {R"({"text":{"id":")" + id + R"(","body":"hey","sentAt":1700000000,"ttl":30}})",
        R"({"receipt":{"ids":[")" + id + R"("]}})"}) {
    seeds.push_back(WireMessage::fromJson(nlohmann::json::parse(json)).padded());
  }
  return seeds;
}

void runGroupWire(const std::uint8_t* data, std::size_t size) {
  refusing([&] { (void)GroupWire::fromJsonBytes(ByteView(data, size)); });
}

std::vector<Bytes> groupWireSeeds() {
  const std::string id = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
  return {bytesOf(R"({"text":{"id":")" + id + R"(","body":"hey","sentAt":1}})"),
          bytesOf(R"({"receipt":{"ids":[")" + id + R"("]}})"),
          bytesOf(R"({"setTimer":{"seconds":600}})")};
}

// A relay's event JSON: parsed, decoded, identified and verified as the receive path does.
void runNostrEvent(const std::uint8_t* data, std::size_t size) {
  refusing([&] {
    const NostrEvent event = NostrEvent::fromJson(nlohmann::json::parse(textOf(data, size)));
    (void)event.verify();
    (void)event.firstTagValue("p");
  });
}

std::vector<Bytes> nostrEventSeeds() {
  const SchnorrKey key = SchnorrKey::fromSecret(filled(32, 0x07));
  const NostrEvent event = NostrEvent::sign(key, 1700000000, NostrEvent::kindSealed,
                                            {{"p", std::string(64, 'a')}, {"expiration", "1"}},
                                            "AAEC\"\\\n\xc3\xa9");
  return {bytesOf(event.toJson().dump())};
}

void runInvitationLink(const std::uint8_t* data, std::size_t size) {
  refusing([&] { (void)Invitation::fromLink(textOf(data, size)); });
}

std::vector<Bytes> invitationLinkSeeds() {
  const auto made = Invitation::make({"wss://relay1.example", "wss://relay2.example"}, 4, 86400);
  return {bytesOf(made.first.link())};
}

void runRatchetState(const std::uint8_t* data, std::size_t size) {
  refusing([&] { (void)DoubleRatchet::decode(textOf(data, size)); });
}

Bytes sessionSecret() { return filled(32, 0x5a); }
Bytes responderPrivate() { return filled(32, 0x3c); }

// The receiving side every ratchet-open input is tried against: fixed keys, so that a seed made
// in one run still opens in the next.
DoubleRatchet fixedResponder() {
  DoubleRatchet state = DoubleRatchet::startAsResponder(sessionSecret(), responderPrivate());
  state.kemSeed = filled(64, 0x21);
  return state;
}

Bytes responderPublic() { return platform::X25519PrivateKey(responderPrivate()).publicKey(); }

std::vector<Bytes> ratchetStateSeeds() { return {bytesOf(fixedResponder().encode())}; }

// The fixed responder once it has opened a first message: it has a receiving chain, kept header
// keys and the next header key, the state most messages meet. Its peer's keys are fresh in every
// process, so inputs reach its chain through the substitution flag below.
const DoubleRatchet& responderAfterOneMessage() {
  static const DoubleRatchet state = [] {
    DoubleRatchet responder = fixedResponder();
    DoubleRatchet initiator =
        DoubleRatchet::startAsInitiator(sessionSecret(), responderPublic(), false);
    const DoubleRatchet::Encrypted sealed = initiator.encrypt(bytesOf("hello"), {}, true);
    (void)responder.decrypt(sealed.header, sealed.body, {});
    return responder;
  }();
  return state;
}

// The first byte chooses the form. Form 0: two bytes of length, the sealed header, then the body,
// which stops at the header's authentication unless the input carries a real sealed header.
// Forms 1 to 3 get behind it: a 12-byte nonce, two bytes of length, the header in plain, then the
// body; the target seals the header under that nonce with the key the receiving state tries (1:
// the fresh responder's; 2 and 3: the current and the next key of the responder after one
// message), so the header parser and the ratchet step see the input itself. With the flag 0x04,
// the header's first 32 bytes become that responder's receiving ratchet key, which the input
// cannot know, so that its same-chain paths are reached too. A nonce and header taken from a real
// message reseal to the same bytes, and its body then opens.
void runRatchetOpen(const std::uint8_t* data, std::size_t size) {
  Input input(data, size);
  const std::uint8_t form = input.byte();
  static const DoubleRatchet fresh = fixedResponder();
  const DoubleRatchet& base = (form & 3) >= 2 ? responderAfterOneMessage() : fresh;
  const ByteView nonce = (form & 3) != 0 ? input.take(12) : ByteView();
  const auto headerLength = static_cast<std::size_t>(input.number(2));
  if (headerLength > input.rest().size()) return;
  const ByteView sealedOrPlain = input.take(headerLength);
  Bytes header(sealedOrPlain.begin(), sealedOrPlain.end());
  const ByteView body = input.rest();
  if ((form & 3) >= 2 && (form & 4) && base.receivingPublic && header.size() >= 32) {
    std::copy(base.receivingPublic->begin(), base.receivingPublic->end(), header.begin());
  }
  DoubleRatchet copy = base;
  refusing([&] {
    Bytes sealed = header;
    switch (form & 3) {
      case 0:
        break;
      case 3:
        if (!base.nextReceiveHeaderKey) return;
        sealed = platform::ChaChaPoly::seal(header, *base.nextReceiveHeaderKey, nonce, {});
        break;
      default:
        sealed = platform::ChaChaPoly::seal(header, base.receiveHeaderKey, nonce, {});
        break;
    }
    (void)copy.decrypt(sealed, body, {});
  });
}

// Takes a form, a sealed header and a body; returns the input that gives them to runRatchetOpen:
// the header as it is in form 0, else opened with the key that form seals with.
Bytes ratchetOpenInput(std::uint8_t form, ByteView sealedHeader, ByteView body) {
  Bytes input{form};
  Bytes header(sealedHeader.begin(), sealedHeader.end());
  if ((form & 3) != 0) {
    input.insert(input.end(), sealedHeader.begin(), sealedHeader.begin() + 12);
    header = platform::ChaChaPoly::open(sealedHeader, fixedResponder().receiveHeaderKey, {});
  }
  input.push_back(static_cast<std::uint8_t>(header.size() >> 8));
  input.push_back(static_cast<std::uint8_t>(header.size() & 0xff));
  input.insert(input.end(), header.begin(), header.end());
  input.insert(input.end(), body.begin(), body.end());
  return input;
}

std::vector<Bytes> ratchetOpenSeeds() {
  std::vector<Bytes> seeds;
  for (bool sparse : {false, true}) {
    DoubleRatchet initiator =
        DoubleRatchet::startAsInitiator(sessionSecret(), responderPublic(), sparse);
    const DoubleRatchet::Encrypted first = initiator.encrypt(bytesOf("hello"), {}, true);
    const DoubleRatchet::Encrypted second = initiator.encrypt(bytesOf("again"), {}, true);
    // A whole first message, sealed and in plain: both open.
    seeds.push_back(ratchetOpenInput(0, first.header, first.body));
    seeds.push_back(ratchetOpenInput(1, first.header, first.body));
    // A later message of the chain the responder already follows, and a new chain announced
    // under the next header key.
    seeds.push_back(ratchetOpenInput(2 | 4, second.header, second.body));
    seeds.push_back(ratchetOpenInput(3, first.header, first.body));
  }
  return seeds;
}

void runAddressBook(const std::uint8_t* data, std::size_t size) {
  refusing([&] {
    const AddressBook book = AddressBook::fromJson(nlohmann::json::parse(textOf(data, size)));
    (void)book.toJson();
  });
}

std::vector<Bytes> addressBookSeeds() {
  return {bytesOf(AddressBook::forNewSession(filled(32, 1), filled(32, 2)).toJson().dump())};
}

constexpr Target kTargets[] = {
    {"envelope", runEnvelope, envelopeSeeds},
    {"wire_message", runWireMessage, wireMessageSeeds},
    {"group_wire", runGroupWire, groupWireSeeds},
    {"nostr_event", runNostrEvent, nostrEventSeeds},
    {"invitation_link", runInvitationLink, invitationLinkSeeds},
    {"ratchet_state", runRatchetState, ratchetStateSeeds},
    {"ratchet_open", runRatchetOpen, ratchetOpenSeeds},
    {"address_book", runAddressBook, addressBookSeeds},
};

}  // namespace

std::span<const Target> coreTargets() { return kTargets; }

std::span<const Target> targets() {
  static const std::vector<Target> all = [] {
    std::vector<Target> joined;
    for (const auto area : {coreTargets(), relayTargets(), dnsTargets(), torTargets(),
                            fileTargets(), groupTargets(), storeTargets(), backupTargets()}) {
      joined.insert(joined.end(), area.begin(), area.end());
    }
    return joined;
  }();
  return all;
}

}  // namespace ruvo::fuzz
