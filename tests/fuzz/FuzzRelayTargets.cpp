// Fuzz targets of what relays send: their frames (to a connection and to the probe's read-back),
// their information documents, and the signed server list with the frames that carry it.

#include <memory>
#include <string>
#include <vector>

#include "crypto/Base64.hpp"
#include "crypto/Hex.hpp"
#include "crypto/SchnorrKey.hpp"
#include "fuzz/FuzzSupport.hpp"
#include "platform/VirtualClock.hpp"
#include "protocol/NostrEvent.hpp"
#include "relay/RelayConnection.hpp"
#include "relay/RelayDocument.hpp"
#include "relay/RelayHealthBook.hpp"
#include "relay/SignedServerList.hpp"

namespace ruvo::fuzz {
namespace {

using Json = nlohmann::json;

// Randomness that is the same in every run, so that the wire ids a seed names are the ones the
// connection makes.
class CountingRandom final : public RelayRandom {
 public:
  Bytes bytes(std::size_t count) override {
    Bytes out(count);
    for (auto& byte : out) byte = static_cast<std::uint8_t>(next_++ * 131 + 7);
    return out;
  }
  double uniform(double low, double) override { return low; }
  std::size_t below(std::size_t) override { return 0; }

 private:
  std::uint64_t next_ = 0;
};

SchnorrKey listenedKey(std::uint8_t n) { return SchnorrKey::fromSecret(filled(32, n)); }

// A connection as the pool leaves it: never started (nothing is sent), carrying one listener that
// stays and one that closes after the stored events, the keys of both answering AUTH.
struct ConnectionRig {
  platform::VirtualClock clock;
  CountingRandom random;
  std::unique_ptr<RelayConnection> connection;

  ConnectionRig() {
    RelayEnvironment environment{&clock, &random, [](const URLSession&, const QUrl&) {
                                   return std::unique_ptr<RelaySocket>();
                                 }};
    connection = RelayConnection::make("wss://relay.example.com", "fuzz", ProxySetting::direct(),
                                       std::move(environment));
    connection->onEvent = [](const NostrEvent& event) { (void)event.verify(); };
    Listener staying{"staying", {listenedKey(1)}, {"wss://relay.example.com"}, {}, "fuzz", false};
    Listener scanning{"scanning", {listenedKey(2)}, {"wss://relay.example.com"}, {}, "fuzz", true};
    connection->setSubscriptions({staying, scanning});
  }

  // Takes a listener id; returns the wire id its subscription went out with.
  std::string wireId(const std::string& listener) const {
    for (const auto& [wire, subscribed] : connection->subscriptions()) {
      if (subscribed.id == listener) return wire;
    }
    return {};
  }
};

// The probe asks for this event by id.
const std::string kProbedEvent(64, 'e');

// The first byte chooses the reader: a relay connection or the probe's read-back; the rest is
// one text frame.
void runRelayFrame(const std::uint8_t* data, std::size_t size) {
  Input input(data, size);
  const bool probe = input.byte() % 2 == 1;
  if (probe) {
    (void)RelayHealthBook::readBackFrame(input.restText(), kProbedEvent);
    return;
  }
  ConnectionRig rig;
  rig.connection->handle(input.restText());
}

std::vector<Bytes> relayFrameSeeds() {
  const ConnectionRig rig;
  const std::string staying = rig.wireId("staying");
  const std::string scanning = rig.wireId("scanning");
  const NostrEvent event = NostrEvent::sign(listenedKey(3), 1700000000, NostrEvent::kindSealed,
                                            {{"p", hexString(listenedKey(1).publicKey())}}, "AAEC");
  Json probed = event.toJson();
  probed["id"] = kProbedEvent;
  std::vector<Bytes> seeds;
  for (const Json& frame :
       {Json::array({"EVENT", staying, event.toJson()}),
        Json::array({"OK", event.id, false, "blocked: no"}), Json::array({"EOSE", scanning}),
        Json::array({"CLOSED", staying, "auth-required: sign in"}),
        Json::array({"AUTH", "challenge-1"}), Json::array({"NOTICE", "hi"})}) {
    seeds.push_back(tagged(0, frame.dump()));
  }
  seeds.push_back(tagged(1, Json::array({"EVENT", "check", probed}).dump()));
  seeds.push_back(tagged(1, Json::array({"EOSE", "check"}).dump()));
  return seeds;
}

// The body of an information document, and the same text as a relay URL to find one at.
void runRelayDocument(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = textOf(data, size);
  (void)RelayDocument::fromJSON(text);
  (void)relayDocumentURL(text);
}

std::vector<Bytes> relayDocumentSeeds() {
  return {bytesOf(R"({"name":"Relay","description":"A relay","contact":null,"software":"x",)"
                  R"("terms_of_service":"https://relay.example.com/tos","privacy_policy":null,)"
                  R"("supported_nips":[1,11],"limitation":{"max_message_length":65536}})"),
          bytesOf("wss://user:secret@relay.example.com:444/path?query#fragment")};
}

SchnorrKey publisher() { return SchnorrKey::fromSeed(filled(32, 0x51)); }

// Keys with the deployment's list keys and this target's publisher: a list event signed here
// passes the event checks and stops at the list signature.
const SignedServerList::Keys& fuzzKeys() {
  static const SignedServerList::Keys keys{SignedServerList::Keys::builtIn()->lists,
                                           hexString(publisher().publicKey())};
  return keys;
}

// The first byte chooses what the rest is: 0 a frame of the fetch, whose event is then verified;
// 1 the content of a list event, signed here so that the event checks pass; 2 the signed list
// bytes themselves, which only a valid list signature lets through otherwise.
void runSignedServerList(const std::uint8_t* data, std::size_t size) {
  Input input(data, size);
  switch (input.byte() % 3) {
    case 0: {
      const SignedServerList::Frame frame = SignedServerList::readFrame(input.restText());
      if (const auto* event = std::get_if<NostrEvent>(&frame)) {
        (void)SignedServerList::verify(*event, fuzzKeys());
      }
      break;
    }
    case 1: {
      NostrEvent event;
      refusing([&] {
        event = NostrEvent::sign(publisher(), 1800000000, NostrEvent::kindServerList,
                                 {{"d", std::string(SignedServerList::kTag)}},
                                 std::string(input.restText()));
      });
      (void)SignedServerList::verify(event, fuzzKeys());
      break;
    }
    default:
      (void)SignedServerList::parse(input.rest());
      break;
  }
}

std::vector<Bytes> signedServerListSeeds() {
  const Json entry = {{"url", "wss://relay.fuzz.example"},
                      {"operator", "Operator"},
                      {"operatorID", "op"},
                      {"hosting", "Hoster"},
                      {"country", "Iceland"}};
  Json fileServer = entry;
  fileServer["url"] = "https://files.fuzz.example";
  fileServer["operatorID"] = "files";
  const std::string list =
      Json{{"version", 7}, {"relays", {entry}}, {"fileServers", {fileServer}}}.dump();
  // A list signature of the right size that no key made.
  const std::string content = Json{
      {"list", base64Encode(bytesOf(list))},
      {"signature", std::string(86, 'A') +
                        "=="}}.dump();
  const NostrEvent event = NostrEvent::sign(publisher(), 1800000000, NostrEvent::kindServerList,
                                            {{"d", std::string(SignedServerList::kTag)}}, content);
  return {tagged(0, Json::array({"EVENT", "list", event.toJson()}).dump()),
          tagged(0, Json::array({"EOSE", "list"}).dump()), tagged(1, content), tagged(2, list)};
}

constexpr Target kRelayTargets[] = {
    {"relay_frame", runRelayFrame, relayFrameSeeds},
    {"relay_document", runRelayDocument, relayDocumentSeeds},
    {"signed_server_list", runSignedServerList, signedServerListSeeds},
};

}  // namespace

std::span<const Target> relayTargets() { return kRelayTargets; }

}  // namespace ruvo::fuzz
