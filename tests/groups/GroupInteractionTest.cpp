// Three members talk through a lossy, reordering, duplicating network while the creator rekeys;
// the new epoch reaches each member at its own time. Every message that arrives opens exactly
// once, with its text and sender, and every other arrival is refused without changing anything.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>

#include "groups/GroupSession.hpp"
#include "groups/GroupTestSupport.hpp"

namespace ruvo {
namespace {

using test::makeEpoch;
using test::makePerson;
using test::Person;

struct InFlight {
  std::size_t id;  // the message's number in this run
  std::size_t from;
  GroupSession::Address address;
  std::string mailbox;
  Bytes envelope;
};

struct PendingEpoch {
  std::size_t member;
  std::size_t dueStep;
  GroupEpoch epoch;
};

void runConversation(std::uint32_t seed) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(random) < p; };
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };

  const QUuid group = QUuid::createUuid();
  const std::vector<Person> people = {makePerson(1), makePerson(2), makePerson(3)};
  const GroupEpoch first =
      makeEpoch(1, people, chance(0.5) ? std::optional<bool>(true) : std::nullopt);
  std::vector<GroupSession> sessions;
  for (const Person& p : people) sessions.push_back(test::sessionFor(group, p, first));

  std::vector<std::deque<InFlight>> inbox(people.size());
  std::vector<PendingEpoch> epochs;
  std::map<std::pair<std::size_t, std::size_t>, int> openedCount;  // (receiver, message) -> opens
  std::map<std::size_t, Bytes> texts;
  std::size_t sent = 0;
  std::size_t droppedOrReplayed = 0;

  auto deliver = [&](std::size_t to, const InFlight& m) {
    GroupSession& receiver = sessions[to];
    if (!receiver.epochSlot(m.address.epoch) && m.address.epoch > receiver.current.number) {
      return false;  // its epoch key has not arrived yet: held for later
    }
    const bool firstTime = openedCount[{to, m.id}] == 0;
    const GroupSession before = receiver;
    try {
      const GroupSession::Opened opened = receiver.open(m.envelope, m.address, m.mailbox);
      EXPECT_TRUE(firstTime) << "message " << m.id << " opened twice";
      EXPECT_EQ(opened.plaintext, texts[m.id]);
      EXPECT_EQ(opened.sender, people[m.from].id);
      ++openedCount[{to, m.id}];
    } catch (const CryptoError& error) {
      EXPECT_FALSE(firstTime) << "message " << m.id << " refused: " << error.what();
      EXPECT_EQ(receiver, before);
      ++droppedOrReplayed;
    }
    return true;
  };

  for (std::size_t step = 0; step < 400; ++step) {
    if (step == 150 || step == 300) {  // the creator rekeys; keys travel at their own pace
      const GroupEpoch next = makeEpoch(sessions[0].current.number + 1, people, first.shaped);
      for (std::size_t member = 0; member < people.size(); ++member) {
        epochs.push_back({member, step + (member == 0 ? 0 : pick(40)), next});
      }
    }
    std::erase_if(epochs, [&](const PendingEpoch& e) {
      if (e.dueStep > step) return false;
      sessions[e.member].startEpoch(e.epoch, dateNow());
      return true;
    });

    const std::size_t from = pick(people.size());
    texts[sent] =
        test::bytesOf("message " + std::to_string(sent) + " from " + std::to_string(from));
    const GroupSession::Address address{sessions[from].current.number, people[from].id,
                                        sessions[from].current.sendIndex};
    const GroupSession::Sealed sealed = sessions[from].seal(texts[sent]);
    const InFlight message{sent++, from, address, sealed.mailbox, sealed.envelope};
    for (std::size_t to = 0; to < people.size(); ++to) {
      if (to == from || chance(0.1)) continue;  // lost on the way
      const std::size_t copies = chance(0.1) ? 2 : 1;
      for (std::size_t c = 0; c < copies; ++c) {
        // Arrives somewhere among the ones still waiting: reordering.
        auto& queue = inbox[to];
        queue.insert(queue.begin() + static_cast<std::ptrdiff_t>(pick(queue.size() + 1)), message);
      }
    }
    for (std::size_t to = 0; to < people.size(); ++to) {
      std::size_t budget = pick(4);
      std::deque<InFlight> held;
      while (budget-- > 0 && !inbox[to].empty()) {
        InFlight m = std::move(inbox[to].front());
        inbox[to].pop_front();
        if (!deliver(to, m)) held.push_back(std::move(m));
      }
      inbox[to].insert(inbox[to].end(), held.begin(), held.end());
    }
  }
  // Everything still on the way arrives, with every epoch key.
  for (const PendingEpoch& e : epochs) sessions[e.member].startEpoch(e.epoch, dateNow());
  for (std::size_t to = 0; to < people.size(); ++to) {
    for (const InFlight& m : inbox[to]) EXPECT_TRUE(deliver(to, m));
  }
  for (const auto& [key, count] : openedCount) EXPECT_LE(count, 1);
  EXPECT_GT(sent, 0u);
  EXPECT_GT(droppedOrReplayed, 0u);  // the run did exercise duplicates
  EXPECT_EQ(sessions[1].current.number, 3u);
}

TEST(GroupInteraction, EveryDeliveredMessageOpensOnceAcrossDropsReordersAndRekeys) {
  for (const std::uint32_t seed : {1u, 2u, 3u}) runConversation(seed);
}

}  // namespace
}  // namespace ruvo
