// Automatic messages on the virtual clock: their waits, what rides along, and what the settings
// and the contact's state stop.
#include <gtest/gtest.h>

#include "messenger/SendingTestSupport.hpp"
#include "model/ChatGroup.hpp"

namespace ruvo::test {
namespace {

using namespace std::chrono_literals;
using Automatic = Messenger::Automatic;

class AutomaticMessages : public SendingTest {
 protected:
  // The messages queued for the contact, opened by its other end, oldest first.
  std::vector<WireMessage> sent(const Contact& contact) {
    std::vector<WireMessage> out;
    for (auto& opened : openQueued(contact)) out.push_back(std::move(opened.message));
    return out;
  }
  void fixedDelay(platform::Clock::Duration delay) {
    messenger->automaticDelay = [delay](Automatic) { return delay; };
  }
};

TEST_F(AutomaticMessages, DefaultWaitsStayInsideEachKindsRange) {
  struct Case {
    Automatic kind;
    double lower;
    double upper;
  };
  for (const auto& c : {Case{Automatic::receipt, 5, 60}, Case{Automatic::hello, 2, 15},
                        Case{Automatic::features, 5, 180}, Case{Automatic::deletion, 5, 60},
                        Case{Automatic::groupReceipt, 5, 60}, Case{Automatic::relays, 60, 3600}}) {
    double least = c.upper;
    double most = c.lower;
    for (int draw = 0; draw < 200; ++draw) {
      const double seconds =
          std::chrono::duration<double>(Messenger::defaultAutomaticDelay(c.kind)).count();
      least = std::min(least, seconds);
      most = std::max(most, seconds);
    }
    EXPECT_GE(least, c.lower);
    EXPECT_LE(most, c.upper);
    EXPECT_GT(most - least, (c.upper - c.lower) / 2) << "spread over the range";
  }
}

TEST_F(AutomaticMessages, ReceiptsDuringOneWaitGoOutTogetherWhenItEnds) {
  fixedDelay(30s);
  auto contact = connectedContact();
  const QUuid first = QUuid::createUuid();
  const QUuid second = QUuid::createUuid();
  messenger->scheduleAutomatic(Automatic::receipt, contact, {first});
  rig.clock.advance(10s);
  messenger->scheduleAutomatic(Automatic::receipt, contact, {second});
  rig.clock.advance(19s);
  EXPECT_TRUE(sent(*contact).empty());
  rig.clock.advance(1s);
  const auto messages = sent(*contact);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(std::get<WireMessage::Receipt>(messages[0].value).ids,
            (std::vector<QUuid>{first, second}));
  EXPECT_TRUE(messenger->waiting.empty());
  EXPECT_TRUE(messenger->waitingReceipts.empty());

  // A new cause after the firing starts a new wait.
  messenger->scheduleAutomatic(Automatic::receipt, contact, {first});
  EXPECT_EQ(messenger->waiting.size(), 1u);
}

TEST_F(AutomaticMessages, ManyWaitingReceiptsGoInBatchesOf300) {
  auto contact = connectedContact();
  std::vector<QUuid> ids(700);
  for (auto& id : ids) id = QUuid::createUuid();
  messenger->scheduleAutomatic(Automatic::receipt, contact, ids);
  messenger->flushBeforeSleep();
  std::vector<QUuid> acknowledged;
  std::vector<std::size_t> sizes;
  for (const auto& message : sent(*contact)) {
    const auto& batch = std::get<WireMessage::Receipt>(message.value).ids;
    sizes.push_back(batch.size());
    acknowledged.insert(acknowledged.end(), batch.begin(), batch.end());
  }
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 300, 300}));
  std::sort(acknowledged.begin(), acknowledged.end());
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(acknowledged, ids);
}

TEST_F(AutomaticMessages, WithoutReceiptsOnlyTheOtherKindsAreSent) {
  rig.settings.setSendReceipts(false);
  rig.settings.setDelayAutomaticReplies(false);
  auto contact = connectedContact();
  messenger->scheduleAutomatic(Automatic::receipt, contact, {QUuid::createUuid()});
  auto group = ChatGroup::create(QUuid::createUuid(), "Team", ChatGroup::State::active, true);
  messenger->queueGroupReceipt({QUuid::createUuid()}, group);
  EXPECT_TRUE(sent(*contact).empty());
  EXPECT_TRUE(messenger->waitingReceipts.empty());

  rig.settings.setDisplayName("Bea");
  messenger->scheduleAutomatic(Automatic::hello, contact, {});
  const auto messages = sent(*contact);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(std::get<WireMessage::Hello>(messages[0].value),
            (WireMessage::Hello{"Bea", {"wss://mine.example"}}));
  EXPECT_EQ(contact->relaysAnnouncedAt(), messenger->currentDate());
}

TEST_F(AutomaticMessages, WithoutDelayTheyGoAtOnceAndFailuresReachTheCaller) {
  rig.settings.setDelayAutomaticReplies(false);
  auto contact = connectedContact();
  const QUuid id = QUuid::createUuid();
  messenger->scheduleAutomatic(Automatic::receipt, contact, {id});
  EXPECT_TRUE(messenger->waiting.empty());
  const auto messages = sent(*contact);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(std::get<WireMessage::Receipt>(messages[0].value).ids, std::vector<QUuid>{id});

  locked = true;
  EXPECT_THROW(messenger->scheduleAutomatic(Automatic::receipt, contact, {id}), VaultError);
}

TEST_F(AutomaticMessages, AContactThatCannotSendWhenTheWaitEndsGetsNothing) {
  fixedDelay(20s);
  auto contact = connectedContact();
  messenger->scheduleAutomatic(Automatic::receipt, contact, {QUuid::createUuid()});
  messenger->scheduleAutomatic(Automatic::hello, contact, {});
  contact->setState(Contact::State::blocked);
  rig.clock.advance(20s);
  EXPECT_TRUE(messenger->context.fetch<OutboxItem>().empty());
  EXPECT_TRUE(messenger->waiting.empty());
  EXPECT_TRUE(messenger->waitingReceipts.empty());
}

TEST_F(AutomaticMessages, SleepSendsAWaitingHelloAtOnce) {
  auto contact = connectedContact();
  messenger->scheduleAutomatic(Automatic::hello, contact, {});
  EXPECT_EQ(messenger->waiting.size(), 1u);
  messenger->flushBeforeSleep();
  ASSERT_EQ(sent(*contact).size(), 1u);
  EXPECT_TRUE(messenger->waiting.empty());
  rig.clock.advance(1h);
  EXPECT_EQ(messenger->context.fetch<OutboxItem>().size(), 1u)
      << "the cancelled wait sends nothing more";
}

TEST_F(AutomaticMessages, ARelayAnnouncementCarriesTheRelaysOfItsMomentOnce) {
  auto contact = connectedContact();
  messenger->scheduleAutomatic(Automatic::relays, contact, {});
  rig.clock.advance(59s);
  EXPECT_TRUE(sent(*contact).empty());
  contact->setMyRelays({"wss://new.example"});
  messenger->scheduleAutomatic(Automatic::relays, contact, {});
  rig.clock.advance(3541s);
  const auto messages = sent(*contact);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(std::get<WireMessage::UpdateRelays>(messages[0].value).relays,
            std::vector<std::string>{"wss://new.example"});
  EXPECT_TRUE(contact->relaysAnnouncedAt());
}

TEST_F(AutomaticMessages, AFeatureAnnouncementIsSentOnceAndRestoredWhenItFails) {
  auto contact = connectedContact();
  locked = true;
  messenger->sendFeatures(contact);
  EXPECT_EQ(contact->toldFeatureLevel(), 0);
  EXPECT_TRUE(messenger->context.fetch<OutboxItem>().empty());

  locked = false;
  messenger->sendFeatures(contact);
  EXPECT_EQ(contact->toldFeatureLevel(), 4);
  messenger->sendFeatures(contact);
  const auto messages = sent(*contact);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(std::get<WireMessage::Supports>(messages[0].value).featureLevel, 4);
}

TEST_F(AutomaticMessages, WaitingDeletionsRunInOrderWhenTheirWaitEnds) {
  fixedDelay(5s);
  auto contact = connectedContact();
  std::vector<int> ran;
  messenger->waitingDeletions[contact->id()] = {[&] { ran.push_back(1); },
                                                [&] { ran.push_back(2); }};
  messenger->startWaiting({contact->id(), Automatic::deletion});
  messenger->startWaiting({contact->id(), Automatic::deletion});
  rig.clock.advance(5s);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_TRUE(messenger->waitingDeletions.empty());
}

}  // namespace
}  // namespace ruvo::test
