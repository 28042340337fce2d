// Relay changes and announcements: who is told a new list, what is kept of the old relays and for
// how long, what the subscriptions then listen on, and who is told again after a week.
#include <gtest/gtest.h>

#include "messenger/SendingTestSupport.hpp"

namespace ruvo::test {
namespace {

using namespace std::chrono_literals;
using Automatic = Messenger::Automatic;

const std::string relayA = "wss://a.example.org";
const std::string relayB = "wss://b.example.org";
const std::string relayC = "wss://c.example.org";

class RelayChange : public SendingTest {
 protected:
  Date now() const { return messenger->currentDate(); }

  // A connected contact that was last told `myRelays`.
  std::shared_ptr<Contact> toldContact(std::vector<std::string> myRelays) {
    auto contact = connectedContact();
    contact->setMyRelays(std::move(myRelays));
    contact->setRelaysAnnouncedAt(now() - 24h);
    messenger->context.save();
    return contact;
  }

  // The relay lists queued for the contact so far, oldest first. The events of other contacts
  // do not open with its peer; a copy of the peer opens them, so that asking again works.
  std::vector<std::vector<std::string>> updates(const Contact& contact) {
    Peer peer = peers.at(contact.id());
    std::vector<std::vector<std::string>> out;
    for (const auto& event : queuedEvents(messenger->context)) {
      std::optional<Peer::Opened> opened;
      try {
        opened = peer.open(event);
      } catch (const std::exception&) {
        continue;
      }
      if (const auto* update = std::get_if<WireMessage::UpdateRelays>(&opened->message.value)) {
        out.push_back(update->relays);
      }
    }
    return out;
  }

  bool scheduled(const Contact& contact) const {
    return messenger->waiting.contains({contact.id(), Automatic::relays});
  }

  // The relays the pool now listens on for anything.
  std::set<std::string> listenedRelays() const {
    std::set<std::string> out;
    for (const auto& listener : messenger->relays->listeners) {
      out.insert(listener.relays.begin(), listener.relays.end());
    }
    return out;
  }
};

TEST_F(RelayChange, OnlyConnectedContactsWithADifferentListAreToldAtOnce) {
  const std::vector<std::string> next = {relayA, relayB};
  auto differs = toldContact({relayA, relayC});
  auto reordered = toldContact({relayB, relayA});
  auto same = toldContact(next);
  const Date sameToldAt = *same->relaysAnnouncedAt();
  std::vector<std::shared_ptr<Contact>> others;
  for (auto state : {Contact::State::invited, Contact::State::connecting, Contact::State::blocked,
                     Contact::State::ended, Contact::State::expired}) {
    auto contact = toldContact({relayC});
    contact->setState(state);
    others.push_back(contact);
  }
  messenger->context.save();
  ASSERT_TRUE(rig.settings.delayAutomaticReplies()) << "the change goes out without the delays";

  messenger->applyRelayChange(next);
  EXPECT_EQ(rig.settings.relays(), next);
  for (const auto& told : {differs, reordered}) {
    EXPECT_EQ(told->myRelays(), next);
    EXPECT_EQ(updates(*told), std::vector<std::vector<std::string>>{next});
    EXPECT_EQ(told->relaysAnnouncedAt(), now());
    EXPECT_EQ(told->previousRelaysUntil(), now() + 14 * 24h);
  }
  EXPECT_EQ(differs->previousRelays(), std::vector<std::string>{relayC});
  EXPECT_TRUE(reordered->previousRelays().empty());

  EXPECT_TRUE(updates(*same).empty());
  EXPECT_EQ(same->relaysAnnouncedAt(), sameToldAt);
  EXPECT_FALSE(same->previousRelaysUntil());
  for (const auto& other : others) {
    EXPECT_EQ(other->myRelays(), std::vector<std::string>{relayC});
    EXPECT_FALSE(other->previousRelaysUntil());
  }
  EXPECT_FALSE(messenger->context.hasChanges()) << "saved";
}

TEST_F(RelayChange, OldRelaysAreListenedOnUntilTheRetentionEndsAndAReturningOneLeavesThem) {
  rig.settings.setRetentionDays(3);
  auto contact = toldContact({relayA, relayB});
  messenger->start();
  // Only planning matters here; the repeating tasks would work through three days of ticks.
  for (auto& timer : messenger->timers) timer.cancel();
  messenger->applyRelayChange({relayA, relayC});
  EXPECT_EQ(contact->previousRelays(), std::vector<std::string>{relayB});
  EXPECT_EQ(contact->previousRelaysUntil(), now() + 3 * 24h);
  EXPECT_TRUE(listenedRelays().contains(relayB)) << "the subscriptions were refreshed";

  // Within the retention period a second change keeps what is still listened on, less what
  // comes back.
  rig.clock.advance(1h);
  messenger->applyRelayChange({relayA, relayB});
  EXPECT_EQ(contact->previousRelays(), std::vector<std::string>{relayC});
  EXPECT_EQ(updates(*contact).size(), 2u);

  // Once the period is over, the old relays are no longer listened on.
  rig.clock.advance(3 * 24h);
  messenger->refreshSubscriptions();
  EXPECT_FALSE(listenedRelays().contains(relayC));
  EXPECT_TRUE(listenedRelays().contains(relayB));
}

TEST_F(RelayChange, AnEmptyOrInvalidListTellsTheBuiltInRelays) {
  auto contact = toldContact({relayA});
  messenger->applyRelayChange({"https://not-a-relay.example.org"});
  EXPECT_EQ(rig.settings.relays(), AppSettings::defaultRelays());
  EXPECT_EQ(updates(*contact), std::vector<std::vector<std::string>>{AppSettings::defaultRelays()});
  messenger->applyRelayChange({});
  EXPECT_EQ(updates(*contact).size(), 1u) << "the contact already has the built-in relays";
}

TEST_F(RelayChange, AContactThatCouldNotBeToldKeepsTheChangeAndIsToldAtTheNextCheck) {
  struct Case {
    const char* name;
    bool canSend;
  };
  for (const auto& c : {Case{"sealing fails", true}, Case{"no way to send", false}}) {
    SCOPED_TRACE(c.name);
    auto contact = toldContact({relayA});
    if (!c.canSend) contact->setSealedAddresses(std::nullopt);
    locked = c.canSend;
    messenger->applyRelayChange({relayB, c.canSend ? relayA : relayC});
    locked = false;
    EXPECT_EQ(contact->myRelays(), rig.settings.relays());
    EXPECT_TRUE(contact->previousRelaysUntil());
    EXPECT_TRUE(updates(*contact).empty());
    // Told a day ago, but not this list: the next check schedules it when it can send.
    EXPECT_FALSE(contact->relaysAnnouncedAt());
    messenger->reannounceRelays(now());
    EXPECT_EQ(scheduled(*contact), c.canSend);
  }
}

TEST_F(RelayChange, ContactsNotToldForAWeekAreScheduledAndTheAnnouncementCarriesTheirRelays) {
  struct Case {
    const char* name;
    std::optional<std::chrono::seconds> toldAgo;
    Contact::State state;
    bool canSend;
    bool expected;
  };
  const Case cases[] = {
      {"never told", std::nullopt, Contact::State::connected, true, true},
      {"told a week ago", 604800s, Contact::State::connected, true, true},
      {"told a second less than a week ago", 604799s, Contact::State::connected, true, false},
      {"cannot send", std::nullopt, Contact::State::connected, false, false},
      {"blocked", std::nullopt, Contact::State::blocked, true, false},
  };
  std::vector<std::shared_ptr<Contact>> contacts;
  for (const auto& c : cases) {
    auto contact = connectedContact();
    contact->setMyRelays({relayA, relayB});
    contact->setState(c.state);
    if (!c.canSend) contact->setTheirRelays({});
    contact->setRelaysAnnouncedAt(c.toldAgo ? std::optional(now() - *c.toldAgo) : std::nullopt);
    contacts.push_back(contact);
  }
  messenger->context.save();
  messenger->automaticDelay = [](Automatic) { return 60s; };
  messenger->reannounceRelays(now());
  for (std::size_t i = 0; i < contacts.size(); ++i) {
    EXPECT_EQ(scheduled(*contacts[i]), cases[i].expected) << cases[i].name;
  }

  rig.clock.advance(60s);
  pump();
  EXPECT_EQ(updates(*contacts[0]), (std::vector<std::vector<std::string>>{{relayA, relayB}}));
  EXPECT_EQ(contacts[0]->relaysAnnouncedAt(), now());
}

}  // namespace
}  // namespace ruvo::test
