// Every parser of untrusted input either reads a value or throws its own error; none may crash or
// read out of bounds (the sanitizer build runs this too). Seeded mutations of valid inputs.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "crypto/CryptoError.hpp"
#include "crypto/Padding.hpp"
#include "crypto/SchnorrKey.hpp"
#include "platform/crypto/PlatformCrypto.hpp"
#include "protocol/Envelope.hpp"
#include "protocol/GroupWire.hpp"
#include "protocol/Invitation.hpp"
#include "protocol/NostrEvent.hpp"
#include "protocol/ServerAddressPolicy.hpp"
#include "protocol/WireMessage.hpp"

namespace ruvo {
namespace {

std::string mutate(std::string text, std::mt19937& random) {
  std::uniform_int_distribution<int> op(0, 3);
  const int edits = 1 + static_cast<int>(random() % 4);
  for (int e = 0; e < edits; ++e) {
    const std::size_t at = text.empty() ? 0 : random() % text.size();
    const char byte = static_cast<char>(random() % 256);
    switch (op(random)) {
      case 0:
        if (!text.empty()) text[at] = byte;
        break;
      case 1:
        text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), byte);
        break;
      case 2:
        if (!text.empty()) text.erase(at, 1 + random() % 8);
        break;
      default:
        text.resize(at);
        break;
    }
  }
  return text;
}

Bytes asBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

struct Parser {
  const char* name;
  std::string seed;
  std::function<void(const std::string&)> parse;
};

TEST(ParserRobustness, MutatedInputsOnlyEverThrowTheParsersErrors) {
  const FileOffer offer{QUuid::createUuid(),
                        "f",
                        "public.data",
                        1,
                        Bytes(32),
                        std::string(64, 'a'),
                        {FilePart{std::string(64, 'b'), 1}},
                        {"https://f.example"},
                        dateFromSecondsSince1970(1.5),
                        9};
  const WireMessage file{WireMessage::File{offer}};
  const GroupWire groupText{
      GroupWire::Text{QUuid::createUuid(), "x", dateFromSecondsSince1970(2), 3}};
  const std::string event = wire::dump(
      NostrEvent::sign(SchnorrKey::fromSecret(Bytes(32, 1)), 1, 1059, {{"p", "x"}}, "c").toJson());
  Envelope envelope{Envelope::Kind::first, Bytes(1120, 1), Bytes(2341, 2), Bytes(40, 3)};
  Envelope padded{Envelope::Kind::regular, std::nullopt, Bytes(211, 2), Bytes(100, 3)};
  const auto text = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
  const std::string link =
      Invitation::make({"wss://relay.example", "wss://b.example"}, 4, 60).first.link();

  const std::vector<Parser> parsers = {
      {"wire message", text(file.json()),
       [](const std::string& s) { WireMessage::fromPadded(padMessage(asBytes(s))); }},
      {"group wire", wire::dump(groupText.toJson()),
       [](const std::string& s) { GroupWire::fromJsonBytes(asBytes(s)); }},
      {"event", event, [](const std::string& s) { NostrEvent::fromJson(wire::parse(s)).verify(); }},
      {"plain envelope", text(envelope.bytes()),
       [](const std::string& s) { Envelope::fromBytes(asBytes(s)); }},
      {"padded envelope", text(padded.paddedBytes(Bytes(32))),
       [](const std::string& s) { Envelope::fromPadded(asBytes(s), s.size() % 2 == 0); }},
      {"invite link", link, [](const std::string& s) { Invitation::fromLink(s); }},
      {"address", "wss://user@[2001:db9::1]:443/p?q#f",
       [](const std::string& s) {
         isValidRelayURL(s);
         hasPublicHost(s);
       }},
  };
  std::mt19937 random(20240611);
  for (const Parser& parser : parsers) {
    for (int round = 0; round < 400; ++round) {
      const std::string input = mutate(parser.seed, random);
      try {
        parser.parse(input);
      } catch (const CryptoError&) {
      } catch (const DecodingError&) {
      } catch (const platform::PlatformCryptoError&) {
      } catch (const std::exception& error) {
        ADD_FAILURE() << parser.name << " threw " << error.what();
      }
    }
  }
}

}  // namespace
}  // namespace ruvo
