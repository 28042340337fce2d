// Listening roll-over on a virtual clock: the catch-up scan schedule of connected contacts, what a
// scan reaches for on each route, and the timer that wakes planning at the next change.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "crypto/Hex.hpp"
#include "crypto/KeyDerivation.hpp"
#include "crypto/Random.hpp"
#include "messenger/MessengerTestSupport.hpp"
#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"
#include "model/SealedValues.hpp"
#include "model/TestStorageKey.hpp"

namespace ruvo::test {
namespace {

using namespace std::chrono_literals;
using ProxyMode = AppSettings::ProxyMode;

const std::vector<std::string> threeRelays = {"wss://a.example", "wss://b.example",
                                              "wss://c.example"};

// Takes a double so that part seconds such as 0.5 pass through unchanged; the fixture's clock is
// read in double seconds too.
std::chrono::duration<double> seconds(double amount) {
  return std::chrono::duration<double>(amount);
}

// Contacts and messages go in through the messenger's own context and are saved at once, so the
// next planning call finds them. A test then sets up nextScan or scans by hand and calls one
// planning method, with the clock standing still unless it is advanced.
class Listening : public MessengerFixture {
 protected:
  // A contact in the given state, with an address book unless told otherwise.
  std::shared_ptr<Contact> contact(Contact::State state = Contact::State::connected,
                                   bool withBook = true, Date createdAt = {}) {
    auto made = Contact::create("Ana", state, threeRelays);
    made->setTheirRelays({"wss://theirs.example"});
    if (withBook) {
      // The contact gets the book in sealed form, so the plain one is kept for working out the
      // expected spots. Another call with a book overwrites it: it matches the contact made last.
      book = AddressBook::forNewSession(randomBytes(32), randomBytes(32));
      book.recordReceived(5, std::nullopt);
      made->setSealedAddresses(sealAddressBook(book));
    }
    // An empty date means "not given" and makes the contact one day old.
    made->setCreatedAt(createdAt == Date{} ? now() - seconds(86400) : createdAt);
    made = context().insert(made);
    context().save();
    return made;
  }

  // Takes a contact and a message's age, direction, status and kind; adds the message.
  std::shared_ptr<ChatMessage> message(const std::shared_ptr<Contact>& to, double age,
                                       bool outgoing = true,
                                       ChatMessage::Status status = ChatMessage::Status::sent,
                                       bool file = false) {
    auto made =
        ChatMessage::create(QUuid::createUuid(), "hello", outgoing, now() - seconds(age), status);
    // The content doesn't matter here: having a sealed file at all sets the message apart from a
    // text.
    if (file) made->setSealedFile(Bytes{1, 2, 3});
    made->setContact(to);
    context().save();
    return made;
  }

  AddressBook book;
};

TEST_F(Listening, AFirstTickDrawsEachConnectedContactsScanWithinSixHours) {
  std::vector<QUuid> eligible;
  for (int i = 0; i < 20; ++i) eligible.push_back(contact()->id());
  contact(Contact::State::invited);
  contact(Contact::State::connected, false);
  const QUuid gone = QUuid::createUuid();
  // An id without a contact, in both maps. The tick has to drop it, or nextScan would hold 21
  // entries instead of 20.
  messenger->nextScan[gone] = now();
  messenger->scanBroughtForwardBy[gone] = QUuid::createUuid();

  messenger->updateListening(now());
  ASSERT_EQ(messenger->nextScan.size(), eligible.size());
  // The two start at opposite ends of the range, so a draw outside it still shows: one before now
  // lowers earliest, one past six hours raises latest.
  Date earliest = now() + seconds(21600);
  Date latest = now();
  for (const QUuid& id : eligible) {
    const Date next = messenger->nextScan.at(id);
    earliest = std::min(earliest, next);
    latest = std::max(latest, next);
  }
  EXPECT_GE(earliest, now());
  EXPECT_LE(latest, now() + seconds(21600));
  // If twenty draws are spread evenly over six hours, having them all fall within one hour is
  // practically impossible, so this doesn't fail by chance.
  EXPECT_GT(latest - earliest, seconds(3600)) << "drawn, not fixed";
  EXPECT_TRUE(messenger->scans.empty());
  EXPECT_TRUE(messenger->scanBroughtForwardBy.empty());
}

TEST_F(Listening, ADueContactIsScannedAndItsNextScanDrawnThreeToNineHoursOn) {
  const auto due = contact();
  // A messenger that has not started connects nothing, and this test follows the scan as far as
  // the relay pool.
  messenger->start();
  // A scan time equal to the present counts as due.
  messenger->nextScan[due->id()] = now();
  messenger->updateListening(now());

  ASSERT_TRUE(messenger->scans.contains(due->id()));
  const Date next = messenger->nextScan.at(due->id());
  EXPECT_GE(next, now() + seconds(10800));
  EXPECT_LE(next, now() + seconds(32400));
  const auto& listeners = messenger->relays->listeners;
  const std::string scanID = messenger->scans.at(due->id()).requests.at(0).id;
  EXPECT_TRUE(std::any_of(listeners.begin(), listeners.end(), [&](const Listener& l) {
    return l.id == scanID;
  })) << "the scan reached the pool in the same tick";

  // While it runs, ticks leave the contact alone, even when due.
  const Date endsAt = messenger->scans.at(due->id()).endsAt;
  // The contact now has two reasons to be touched: its scan is due, and its sent text is 1000 s
  // old, past the 600 s limit. The running scan has to outweigh both.
  messenger->nextScan[due->id()] = now();
  message(due, 1000);
  messenger->updateListening(now());
  EXPECT_EQ(messenger->nextScan.at(due->id()), now());
  // The same end shows that the scan was kept and not replaced by a new one under the same id.
  EXPECT_EQ(messenger->scans.at(due->id()).endsAt, endsAt);
  EXPECT_FALSE(messenger->scanBroughtForwardBy.contains(due->id()));
}

TEST_F(Listening, AnUndeliveredTextBringsTheScanForwardOnceAfterTenMinutes) {
  struct Case {
    const char* name;
    double age;
    bool outgoing;
    ChatMessage::Status status;
    bool file;
    bool movesScan;
  };
  // The rows at 600 and 599 s pin the limit, with 600 included. The file and the received message
  // are well past it, so their kind or direction is what leaves the scan alone.
  const Case cases[] = {
      {"sent 600 s ago", 600, true, ChatMessage::Status::sent, false, true},
      {"failed 600 s ago", 600, true, ChatMessage::Status::failed, false, true},
      {"sent 599 s ago", 599, true, ChatMessage::Status::sent, false, false},
      {"a file", 1000, true, ChatMessage::Status::sent, true, false},
      {"received", 1000, false, ChatMessage::Status::received, false, false},
  };
  for (const Case& c : cases) {
    // A new contact for each row, so no earlier text or brought-forward mark affects the result.
    const auto to = contact();
    // Five hours is beyond the one hour that a moved scan may wait, so a move can't be mistaken
    // for the old time.
    const Date later = now() + seconds(5 * 3600);
    messenger->nextScan[to->id()] = later;
    const auto text = message(to, c.age, c.outgoing, c.status, c.file);
    messenger->updateListening(now());
    const Date next = messenger->nextScan.at(to->id());
    if (c.movesScan) {
      EXPECT_GE(next, now()) << c.name;
      EXPECT_LE(next, now() + seconds(3600)) << c.name;
      EXPECT_EQ(messenger->scanBroughtForwardBy.at(to->id()), text->id()) << c.name;
    } else {
      EXPECT_EQ(next, later) << c.name;
      EXPECT_FALSE(messenger->scanBroughtForwardBy.contains(to->id())) << c.name;
    }
  }

  // The same text moves the scan once; a newer undelivered one moves it again; a delivered
  // newest text stops it even with an older one undelivered.
  const auto to = contact();
  const Date later = now() + seconds(5 * 3600);
  messenger->nextScan[to->id()] = later;
  message(to, 2000);
  messenger->updateListening(now());
  // Putting the old time back would let a second move show. The text is still undelivered, but its
  // id is already in scanBroughtForwardBy, so the tick leaves the time alone.
  messenger->nextScan[to->id()] = later;
  messenger->updateListening(now());
  EXPECT_EQ(messenger->nextScan.at(to->id()), later);
  const auto newer = message(to, 700);
  messenger->updateListening(now());
  EXPECT_LE(messenger->nextScan.at(to->id()), now() + seconds(3600));
  EXPECT_EQ(messenger->scanBroughtForwardBy.at(to->id()), newer->id());
  messenger->nextScan[to->id()] = later;
  // At 650 s this is the newest text, ahead of those sent 700 and 2000 s ago. Both of these are
  // still undelivered, yet the scan stays where it is.
  message(to, 650, true, ChatMessage::Status::delivered);
  messenger->updateListening(now());
  EXPECT_EQ(messenger->nextScan.at(to->id()), later);
}

TEST_F(Listening, AScanReachesBackByRouteAndTravelsInTheRouteIsolation) {
  struct Case {
    const char* name;
    ProxyMode mode;
    double createdAgo;
  };
  rig.settings.setRetentionDays(14);
  for (const Case& c : {Case{"direct, new contact", ProxyMode::direct, 86400},
                        Case{"direct, old contact", ProxyMode::direct, 30 * 86400},
                        Case{"through Tor, new contact", ProxyMode::builtInTor, 86400}}) {
    rig.settings.setProxyMode(c.mode);
    // Making the contact also renews the fixture's book, which is why the spots below are worked
    // out after this call and inside the loop.
    const auto scanned = contact(Contact::State::connected, true, now() - seconds(c.createdAgo));
    // Called directly, so neither a due time nor a started messenger is needed to get a scan.
    messenger->scheduleCatchUpScan(scanned, now());
    ASSERT_TRUE(messenger->scans.contains(scanned->id())) << c.name;
    const CatchUpScan& scan = messenger->scans.at(scanned->id());

    // The keys are the mailboxes that the sending side derives past the window.
    const auto spots = book.lookaheadSpots(std::nullopt);
    ASSERT_EQ(scan.spots, spots) << c.name;
    ASSERT_EQ(scan.keys.size(), spots.size()) << c.name;
    for (std::size_t i = 0; i < spots.size(); ++i) {
      // A spot may carry its own address key; without one, the book's receive key applies.
      const Bytes& addressKey = spots[i].addressKey ? *spots[i].addressKey : book.receiveKey;
      // The index goes into the derivation text, so spot 30 uses "address/30". The order of keys
      // has to follow the order of spots, as they are compared by position.
      const Bytes seed = hkdf(addressKey, {}, "address/" + std::to_string(spots[i].index), 32);
      EXPECT_EQ(scan.keys[i].publicKey(), SchnorrKey::fromSeed(seed).publicKey()) << c.name;
    }

    // Retention plus two days: 14 + 2 = 16 days back.
    const Date floor = now() - seconds(14 * 86400 + 172800);
    if (c.mode == ProxyMode::direct) {
      EXPECT_EQ(scan.directIsolation, "shared") << c.name;
      ASSERT_EQ(scan.requests.size(), 1u) << c.name;
      // The later of two moments wins. A contact one day old is asked for from 1 + 2 = 3 days
      // back; one 30 days old would give 32 days, so the 16-day floor applies.
      const Date since = std::max(floor, scanned->createdAt() - seconds(172800));
      EXPECT_EQ(scan.requests[0].since, since) << c.name;
    } else {
      EXPECT_FALSE(scan.directIsolation) << c.name;
      for (const auto& request : scan.requests) {
        // Through Tor the contact's age plays no part: even a day-old contact is asked for from 16
        // days back, or up to an hour more.
        EXPECT_LE(request.since, floor) << c.name;
        EXPECT_GE(request.since, floor - seconds(3600)) << c.name;
      }
      // Asked for an hour ahead, so that requests with a later start are covered too.
      for (const auto& listener : scan.dueListeners(now() + seconds(3600))) {
        // Each listener is isolated under its own id, where the direct route uses "shared".
        EXPECT_EQ(listener.isolation, listener.id) << c.name;
      }
    }
  }
}

TEST_F(Listening, TheTimerWakesAtTheNextChangeButNotSoonerThanASecond) {
  messenger->start();
  // Nothing to wait for: nothing armed.
  messenger->scheduleListeningTimer(now());
  EXPECT_FALSE(messenger->listeningTimer);

  // A scan request starting half a second ahead is handed to the pool one second after.
  const auto scanned = contact();
  const Date start = now();
  // Put in by hand so that the request's start is known exactly instead of being drawn.
  messenger->scans.insert_or_assign(
      scanned->id(), CatchUpScan({{30, std::nullopt}}, {SchnorrKey::fromSecret(randomBytes(32))},
                                 threeRelays, "shared", start, start + seconds(0.5)));
  const std::string scanID = messenger->scans.at(scanned->id()).requests.at(0).id;
  // Reads the pool's list afresh at each call, as planning may replace it while the clock
  // advances.
  const auto handed = [&] {
    const auto& listeners = messenger->relays->listeners;
    return std::any_of(listeners.begin(), listeners.end(),
                       [&](const Listener& l) { return l.id == scanID; });
  };
  messenger->scheduleListeningTimer(start);
  ASSERT_TRUE(messenger->listeningTimer);
  // By now the request has been due for 400 ms, but the timer's one-second minimum still holds it
  // back.
  rig.clock.advance(900ms);
  EXPECT_FALSE(handed());
  rig.clock.advance(100ms);
  EXPECT_TRUE(handed());
  EXPECT_TRUE(messenger->listeningTimer) << "re-armed for the end of the scan";
}

TEST_F(Listening, APlanThatPlanningLeftBehindDoesNotKeepWakingIt) {
  messenger->start();
  // A blocked contact's plan (or any plan on the direct route) is not updated, so its regrouping
  // moment passes and stays past; it must not arm the timer over and over.
  ListeningPlan stale;
  // Both moments have passed, so neither may arm the timer; if one did, the one-second minimum
  // would wake planning every second.
  stale.lastUpdate = now() - seconds(7200);
  stale.regroupAt = now() - seconds(10);
  stale.waitingUntil = now() - seconds(5);
  messenger->listeningPlans[QUuid::createUuid()] = stale;
  messenger->scheduleListeningTimer(now());
  EXPECT_FALSE(messenger->listeningTimer);

  // Planning itself keeps such a plan and does not re-arm for it.
  const auto blocked = contact(Contact::State::blocked);
  messenger->listeningPlans[blocked->id()] = stale;
  messenger->refreshSubscriptions();
  // The plan has to survive planning, otherwise the missing timer would prove nothing about past
  // moments.
  EXPECT_TRUE(messenger->listeningPlans.contains(blocked->id()));
  EXPECT_FALSE(messenger->listeningTimer);

  // A moment still ahead is waited for.
  ListeningPlan current;
  current.lastUpdate = now();
  current.regroupAt = now() + seconds(30);
  // The blocked contact's stale plan is still in the map, so the timer has to pass over its past
  // moments and pick the one 30 s ahead.
  messenger->listeningPlans[QUuid::createUuid()] = current;
  // Planning would not produce this listener, so it works as a tell-tale: while it stands alone in
  // the pool, planning has not run.
  const auto marker = Listener{"marker", {}, {}, now(), "shared", false};
  messenger->relays->listeners = {marker};
  messenger->scheduleListeningTimer(now());
  ASSERT_TRUE(messenger->listeningTimer);
  rig.clock.advance(29s);
  EXPECT_EQ(messenger->relays->listeners, std::vector<Listener>{marker});
  // At exactly 30 s the timer fires and planning puts its own list in place of the marker.
  rig.clock.advance(1s);
  EXPECT_NE(messenger->relays->listeners, std::vector<Listener>{marker});
}

}  // namespace
}  // namespace ruvo::test
