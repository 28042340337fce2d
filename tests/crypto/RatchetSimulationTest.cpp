// Two parties exchanging thousands of messages over a network that reorders, duplicates, drops
// and forges, with the state saved and restored along the way.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <set>

#include "crypto/CryptoTestSupport.hpp"
#include "crypto/DoubleRatchet.hpp"
#include "crypto/KeyDerivation.hpp"

namespace ruvo {
namespace {

struct Message {
  int id;
  Bytes plaintext;
  DoubleRatchet::Encrypted sealed;
  Bytes body;  // what the envelope delivers: the sealed body, plus filler for a sparse header
};

struct Party {
  DoubleRatchet state;
  std::deque<Message> inFlight;  // messages sent towards this party
  std::set<int> opened;
};

class RatchetSimulation : public ::testing::TestWithParam<bool> {
 protected:
  const Bytes ad{'s', 'i', 'm'};
  std::mt19937 random{GetParam() ? 1234u : 5678u};
  int nextID = 0;
  int delivered = 0;
  int refused = 0;

  bool chance(double p) { return std::bernoulli_distribution(p)(random); }
  std::size_t below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  }

  void send(Party& from, Party& to) {
    if (GetParam()) from.state.requestSparseKEM();
    int id = nextID++;
    std::string text = "message " + std::to_string(id);
    Bytes plaintext(text.begin(), text.end());
    plaintext.resize(512, 0);
    DoubleRatchet::Encrypted sealed = from.state.encrypt(plaintext, ad, true);
    Bytes body = sealed.body;
    if (sealed.sparse) {
      Bytes filler = hkdf(sealed.messageKey, {}, "envelope/filler", 1 + below(600));
      body.insert(body.end(), filler.begin(), filler.end());
    }
    to.inFlight.push_back(Message{id, std::move(plaintext), std::move(sealed), std::move(body)});
  }

  // Offers `m` to `to`; a refusal must leave the stored form byte for byte as it was.
  bool offer(Party& to, const Message& m, const Bytes& header, const Bytes& body) {
    if (GetParam()) to.state.requestSparseKEM();
    const std::string before = to.state.toJson().dump();
    try {
      DoubleRatchet::Decrypted opened = to.state.decrypt(header, body, ad);
      EXPECT_EQ(opened.plaintext, m.plaintext);
      EXPECT_EQ(opened.messageKey, m.sealed.messageKey);
      return true;
    } catch (const CryptoError&) {
      EXPECT_EQ(to.state.toJson().dump(), before) << "refused message " << m.id;
      ++refused;
      return false;
    }
  }

  void deliverOne(Party& to) {
    if (to.inFlight.empty()) return;
    // Mostly the oldest few in flight, so that reordering stays within a realistic window.
    std::size_t index = below(std::min<std::size_t>(to.inFlight.size(), 8));
    Message m = to.inFlight[index];
    to.inFlight.erase(to.inFlight.begin() + static_cast<long>(index));
    if (chance(0.04)) return;  // dropped

    if (chance(0.05)) {  // a forgery: one flipped byte in the header or body
      Bytes header = m.sealed.header;
      Bytes body = m.body;
      Bytes& target = chance(0.5) ? header : body;
      target[below(target.size())] ^= static_cast<std::uint8_t>(1 + below(255));
      EXPECT_FALSE(offer(to, m, header, body)) << "forgery of " << m.id << " opened";
    }
    bool firstTime = !to.opened.contains(m.id);
    bool ok = offer(to, m, m.sealed.header, m.body);
    EXPECT_EQ(ok, firstTime) << "message " << m.id;
    if (ok) {
      to.opened.insert(m.id);
      ++delivered;
    }
    if (chance(0.05)) to.inFlight.push_back(m);  // duplicated by the network
  }

  void restart(Party& p) {
    std::string text = p.state.encode();
    ASSERT_EQ(text, p.state.toJson().dump());  // the direct writer and the document agree
    DoubleRatchet restored = DoubleRatchet::decode(text);
    ASSERT_EQ(restored, p.state);
    p.state = std::move(restored);
  }
};

TEST_P(RatchetSimulation, EveryDeliveredMessageOpensExactlyOnce) {
  auto pair = testing::makePair(GetParam());
  Party a{pair.initiator, {}, {}};
  Party b{pair.responder, {}, {}};
  send(a, b);  // the responder can only answer once it has heard from the initiator
  deliverOne(b);
  while (!b.opened.contains(0)) {
    send(a, b);
    deliverOne(b);
  }

  const int total = GetParam() ? 3000 : 1500;
  while (nextID < total) {
    std::size_t burst = 1 + below(4);
    bool fromA = chance(0.5);
    for (std::size_t i = 0; i < burst; ++i) fromA ? send(a, b) : send(b, a);
    std::size_t deliveries = below(6);
    for (std::size_t i = 0; i < deliveries; ++i) deliverOne(chance(0.5) ? a : b);
    if (chance(0.02)) restart(chance(0.5) ? a : b);
    if (::testing::Test::HasFailure()) return;
  }
  while (!a.inFlight.empty() || !b.inFlight.empty()) {
    deliverOne(a);
    deliverOne(b);
  }
  EXPECT_GT(delivered, total * 8 / 10);
  EXPECT_GT(refused, 0);
  if (GetParam()) {
    // The sparse exchange kept running underneath: several epochs completed on both sides.
    EXPECT_GE(a.state.sparse->ownEpoch, 3u);
    EXPECT_GE(b.state.sparse->ownEpoch, 3u);
  }
  EXPECT_TRUE(a.state.sendRatcheting && a.state.receiveRatcheting);
  EXPECT_TRUE(b.state.sendRatcheting && b.state.receiveRatcheting);
}

INSTANTIATE_TEST_SUITE_P(FullAndSparse, RatchetSimulation, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "Sparse" : "Full";
                         });

}  // namespace
}  // namespace ruvo
