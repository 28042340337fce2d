/*
 * Feeds events sealed by a simulated peer into the messenger and checks what each one leaves
 * behind: the contact and its messages, the stored ratchet, the seen records and the memory of
 * rejected ids. The fixture's set-up makes an invitation, connect() delivers the peer's hello and
 * routes the regular mailboxes, and seal() then builds further events, moving the peer's own
 * ratchet and address counter forward each time. A test for a regular mailbox must therefore
 * connect before it seals. Altered events are mostly signed again with the genuine message key, so
 * that they pass the signature check and fail at the step being tested. The same messenger lives
 * through a whole test, so state set for one step carries over to the next unless it is put back.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "crypto/Padding.hpp"
#include "crypto/Random.hpp"
#include "messenger/ReceiveTestSupport.hpp"
#include "selftest/TestRunLog.hpp"

namespace ruvo::test {
namespace {

using namespace std::chrono_literals;

// The fixture's members are public, which lets the lambdas of the drop table reach the messenger,
// contact and peer through a plain reference.
class Receiving : public ReceiveFixture {};

TEST_F(Receiving, TheFirstHelloCompletesTheInvitation) {
  // Pins the starting level, so that the 4 expected further down can only come from handling the
  // hello.
  ASSERT_EQ(contact->theirFeatureLevel(), 1);
  // The name carries outer blanks and a zero-width space; the contact must end up with the bare
  // "Bo".
  const PeerSender::Sealed first = seal(hello("  Bo\u200B "), true);
  messenger->handleIncomingEvent(first.event);

  EXPECT_EQ(contact->state(), Contact::State::connected);
  EXPECT_EQ(contact->name(), "Bo");
  // The invitation was made with relay1, but the hello names relay2, and the hello's list replaces
  // the old one.
  EXPECT_EQ(contact->theirRelays(), std::vector<std::string>{"wss://relay2.example.com"});
  // A padded envelope shows the sender speaks level 4.
  EXPECT_EQ(contact->theirFeatureLevel(), 4);
  // Secrets, link and mailbox belong to the open invitation and go together once it is completed;
  // the ratchet and address book checked below take over from them.
  EXPECT_FALSE(contact->sealedInvitationSecrets());
  EXPECT_FALSE(contact->sealedInvitationLink());
  EXPECT_FALSE(contact->inviteMailbox());
  EXPECT_TRUE(contact->safetyCode().has_value());
  EXPECT_TRUE(contact->sealedRatchet() && contact->sealedAddresses());
  EXPECT_TRUE(isSeen(first.event.id));
  EXPECT_FALSE(context().hasChanges());
  // The inviter answers the hello, after a wait.
  EXPECT_TRUE(messenger->waiting.contains({contact->id(), Messenger::Automatic::hello}));
}

TEST_F(Receiving, AFirstMessageThatIsNoHelloLeavesTheInvitationOpen) {
  // Goes to the invitation mailbox as a first envelope, so only its content is wrong. The peer's
  // ratchet moves on all the same: the hello sent next is the second message of its chain and must
  // still complete the invitation.
  const PeerSender::Sealed early = seal(text("too soon"), true);
  messenger->handleIncomingEvent(early.event);
  EXPECT_EQ(contact->state(), Contact::State::invited);
  EXPECT_TRUE(contact->sealedInvitationSecrets());
  EXPECT_FALSE(contact->sealedRatchet());
  // Neither seen nor rejected: the invitation stays as it was, and the event leaves no trace that
  // would block it later.
  EXPECT_FALSE(isSeen(early.event.id));
  EXPECT_FALSE(isRejected(early.event.id));
  EXPECT_EQ(messageCount(), 0u);

  messenger->handleIncomingEvent(seal(hello(), true).event);
  EXPECT_EQ(contact->state(), Contact::State::connected);
}

// The invitation lasts 60 s and the clock moves 60 s plus the lateness, so 14 minutes late falls
// inside the grace period and 16 minutes outside. The peer accepts inside invite(), before the
// clock moves, so only the inviter's own check is tested.
TEST_F(Receiving, AnInvitationIsHonouredFifteenMinutesPastItsExpiry) {
  for (const auto& [late, completes] :
       std::vector<std::pair<std::chrono::minutes, bool>>{{14min, true}, {16min, false}}) {
    SCOPED_TRACE(late.count());
    // Makes a new contact and peer at the current time, so the second round does not inherit the
    // first one's expiry.
    invite(60);
    rig.clock.advance(60s + late);
    const PeerSender::Sealed first = seal(hello(), true);
    messenger->handleIncomingEvent(first.event);
    EXPECT_EQ(contact->state(), completes ? Contact::State::connected : Contact::State::invited);
    EXPECT_EQ(isSeen(first.event.id), completes);
    EXPECT_FALSE(isRejected(first.event.id));
  }
}

TEST_F(Receiving, TextsAreAppliedAndTheWindowFollowsWithoutAPlanning) {
  connect();
  // More messages than the first window of six mailboxes: each arrival makes the next routable.
  for (int i = 0; i < 9; ++i) {
    // Sealing advances the peer's address counter, so each round uses a new mailbox. connect()
    // routed the window only once; if handling a message did not extend it, a later text would
    // reach an unrouted mailbox and the count below would stop short.
    const PeerSender::Sealed sealed = seal(text("message " + std::to_string(i)));
    messenger->handleIncomingEvent(sealed.event);
    ASSERT_EQ(messageCount(), static_cast<std::size_t>(i + 1)) << "message " << i;
    EXPECT_TRUE(isSeen(sealed.event.id));
  }
  EXPECT_EQ(contact->unreadCount(), 9);
  EXPECT_EQ(contact->sortedMessages().back()->body(), "message 8");
  EXPECT_FALSE(context().hasChanges());
}

TEST_F(Receiving, OneEventFromTwoRelaysIsAppliedOnce) {
  connect();
  const PeerSender::Sealed sealed = seal(text("once"));
  // Enters through the relay pool's callback instead of calling the handler directly. The second
  // copy has the same id and must change neither the messages nor the unread count, and a
  // duplicate is no reason to reject the id.
  messenger->relays->onEvent(sealed.event);
  messenger->relays->onEvent(sealed.event);
  EXPECT_EQ(messageCount(), 1u);
  EXPECT_EQ(contact->unreadCount(), 1);
  EXPECT_FALSE(isRejected(sealed.event.id));
  EXPECT_EQ(context().fetchCount<SeenEvent>(), 2u);  // the hello and this text
}

// Events that fail before routing is complete are dropped and not remembered: nothing is
// applied, seen or rejected, and once the cause is gone the genuine event is processed.
struct DropCase {
  const char* name;
  // Takes the fixture and the genuine event; prepares the messenger and returns what arrives.
  std::function<NostrEvent(Receiving&, const PeerSender::Sealed&)> arrange;
  // Undoes what arrange changed in the messenger; empty when the genuine event stays dropped.
  std::function<void(Receiving&, const PeerSender::Sealed&)> restore;
};

// Applies one change and signs again with the genuine message key. The signature and author stay
// right, so the change alone decides the outcome, and the new id keeps the altered copy apart from
// the genuine event.
NostrEvent resigned(const PeerSender::Sealed& genuine,
                    const std::function<void(NostrEvent&)>& change) {
  NostrEvent event = genuine.event;
  change(event);
  return signedBy(SchnorrKey::fromSeed(genuine.messageKey), event);
}

// Builds an envelope with parts of the right sizes but random content. Only a first envelope gets
// a KEM ciphertext. As a decryption failure would be remembered as rejected, an unchanged rejected
// count shows that such an envelope was stopped before decryption.
Bytes randomEnvelope(Envelope::Kind kind) {
  Envelope envelope;
  envelope.kind = kind;
  if (kind == Envelope::Kind::first)
    envelope.kemCiphertext = randomBytes(Envelope::kemCiphertextSize);
  envelope.header = randomBytes(Envelope::fullHeaderSize);
  envelope.body = randomBytes(64);
  return envelope.bytes();
}

class DropTable : public Receiving {
 protected:
  // Seals a genuine event, delivers what the case makes of it, and expects no trace. Then it
  // undoes the cause and delivers the genuine event, which must now be applied.
  void run(const DropCase& dropCase) {
    SCOPED_TRACE(dropCase.name);
    const PeerSender::Sealed genuine = seal(text("genuine"));
    const NostrEvent arriving = dropCase.arrange(*this, genuine);
    // The baselines are read after arrange, because arrange may change them itself: the case of an
    // id rejected before starts with one remembered id, and the case without a ratchet starts with
    // none stored.
    const std::optional<Bytes> ratchetBefore = contact->sealedRatchet();
    const std::size_t seenBefore = context().fetchCount<SeenEvent>();
    const std::size_t rejectedBefore = messenger->rejectedOrder.size();

    messenger->handleIncomingEvent(arriving);
    EXPECT_EQ(messageCount(), 0u);
    EXPECT_EQ(context().fetchCount<SeenEvent>(), seenBefore);
    EXPECT_EQ(messenger->rejectedOrder.size(), rejectedBefore);
    EXPECT_EQ(contact->sealedRatchet(), ratchetBefore) << "the ratchet moved";
    EXPECT_FALSE(context().hasChanges());

    // Only an empty function skips the second delivery. A restore that does nothing still leads to
    // it.
    if (!dropCase.restore) return;
    dropCase.restore(*this, genuine);
    messenger->handleIncomingEvent(genuine.event);
    EXPECT_EQ(messageCount(), 1u) << "the genuine event was not processed afterwards";
  }
};

TEST_F(DropTable, EachCaseIsDroppedAndNotRemembered) {
  const auto nothing = [](Receiving&, const PeerSender::Sealed&) {};
  const std::vector<DropCase> cases = {
      {"not kind 1059",
       [](Receiving&, const PeerSender::Sealed& g) {
         return resigned(g, [](NostrEvent& e) { e.kind = 1; });
       },
       nothing},
      {"rejected before",
       [](Receiving& t, const PeerSender::Sealed& g) {
         // Puts the genuine event's own id into the memory. Undoing it has to clear the lookup set
         // and the order list together, since both hold the id.
         t.messenger->rememberRejected(g.event.id);
         return g.event;
       },
       [](Receiving& t, const PeerSender::Sealed&) {
         t.messenger->rejected.clear();
         t.messenger->rejectedOrder.clear();
       }},
      {"a signature that does not verify",
       [](Receiving&, const PeerSender::Sealed& g) {
         NostrEvent event = g.event;
         // Swaps one hex digit for a different one, whatever it was. The id does not cover the
         // signature, so this copy shares the genuine event's id; remembering it would block the
         // genuine event.
         event.sig[10] = event.sig[10] == '0' ? '1' : '0';
         return event;
       },
       nothing},
      {"no p tag",
       [](Receiving&, const PeerSender::Sealed& g) {
         // The mailbox tag is the first one the peer writes, so erasing the first leaves only the
         // expiration.
         return resigned(g, [](NostrEvent& e) { e.tags.erase(e.tags.begin()); });
       },
       nothing},
      {"a mailbox nobody listens on",
       [](Receiving&, const PeerSender::Sealed& g) {
         // A well-formed mailbox of 32 random bytes, so the lookup fails and not the format.
         return resigned(g, [](NostrEvent& e) { e.tags[0][1] = hexString(randomBytes(32)); });
       },
       nothing},
      {"a contact that is gone",
       [](Receiving& t, const PeerSender::Sealed& g) {
         // The mailbox stays routed, but to an id that no contact has.
         t.messenger->addressMap[g.mailbox].contact = QUuid::createUuid();
         return g.event;
       },
       [](Receiving& t, const PeerSender::Sealed& g) {
         t.messenger->addressMap[g.mailbox].contact = t.contact->id();
       }},
      {"a blocked contact",
       [](Receiving& t, const PeerSender::Sealed& g) {
         t.contact->setState(Contact::State::blocked);
         // Saved at once, because the run ends by checking that no unsaved changes are left, and
         // this one would be counted.
         t.context().save();
         return g.event;
       },
       [](Receiving& t, const PeerSender::Sealed&) {
         t.contact->setState(Contact::State::connected);
         t.context().save();
       }},
      {"content that is not Base64",
       [](Receiving&, const PeerSender::Sealed& g) {
         return resigned(g, [](NostrEvent& e) { e.content = "not base64!"; });
       },
       nothing},
      {"a padded envelope above the own feature level",
       [](Receiving& t, const PeerSender::Sealed& g) {
         // The peer seals at level 4, so lowering the own level to 3 is enough to refuse its
         // padded envelope. Back at 4, the very same event is accepted.
         t.messenger->setOwnFeatureLevel(3);
         return g.event;
       },
       [](Receiving& t, const PeerSender::Sealed&) { t.messenger->setOwnFeatureLevel(4); }},
      {"an envelope that does not parse",
       [](Receiving&, const PeerSender::Sealed& g) {
         // Valid Base64 of just three bytes: decoding succeeds, and it is the envelope that is too
         // short.
         return resigned(g, [](NostrEvent& e) { e.content = base64Encode(Bytes{0x22, 1, 2}); });
       },
       nothing},
      {"a first envelope at a regular mailbox",
       [](Receiving&, const PeerSender::Sealed& g) {
         return resigned(g, [](NostrEvent& e) {
           e.content = base64Encode(randomEnvelope(Envelope::Kind::first));
         });
       },
       nothing},
      {"a regular envelope at the invitation mailbox",
       [](Receiving& t, const PeerSender::Sealed& g) {
         return resigned(g, [&t](NostrEvent& e) {
           // The peer still knows the invitation's mailbox after connecting, so a regular envelope
           // can be addressed there.
           e.tags[0][1] = t.peer.invitationMailbox;
           e.content = base64Encode(randomEnvelope(Envelope::Kind::regular));
         });
       },
       nothing},
      {"no stored ratchet",
       [](Receiving& t, const PeerSender::Sealed& g) {
         // The ratchet baseline is then empty and has to stay empty: handling the event must not
         // create a state.
         t.contact->setSealedRatchet(std::nullopt);
         t.context().save();
         return g.event;
       },
       nullptr},
  };
  // The messenger is shared by the cases, while the contact and peer are replaced. A restore that
  // left the own level at 3, for instance, would make later cases fail for the wrong reason.
  for (const DropCase& dropCase : cases) {
    // A fresh chat for every case.
    invite();
    connect();
    run(dropCase);
  }
}

TEST_F(Receiving, AnAlreadySeenEventIsDropped) {
  connect();
  const PeerSender::Sealed sealed = seal(text("seen"));
  // The record is planted directly, so the event is dropped because of the stored record alone and
  // not because of an earlier delivery.
  context().insert(SeenEvent::create(sealed.event.id, now()));
  context().save();
  messenger->handleIncomingEvent(sealed.event);
  EXPECT_EQ(messageCount(), 0u);
  EXPECT_FALSE(isRejected(sealed.event.id));
}

TEST_F(Receiving, ADecryptionFailureIsRememberedAsRejected) {
  connect();
  const PeerSender::Sealed genuine = seal(text("genuine"));
  // Works on a copy, so the genuine envelope remains usable. Signing the damaged copy with the
  // message key leaves decryption as the only thing that can fail.
  Bytes broken = genuine.envelope;
  broken[40] ^= 0x01;  // inside the sealed header
  const NostrEvent event =
      resigned(genuine, [&](NostrEvent& e) { e.content = base64Encode(broken); });
  const std::optional<Bytes> ratchetBefore = contact->sealedRatchet();

  messenger->handleIncomingEvent(event);
  EXPECT_TRUE(isRejected(event.id));
  EXPECT_FALSE(isSeen(event.id));
  EXPECT_EQ(messageCount(), 0u);
  // A failed decryption must not move the stored ratchet, or the genuine event delivered at the
  // end could no longer be opened.
  EXPECT_EQ(contact->sealedRatchet(), ratchetBefore);

  // Remembered: a second copy is not even opened. The genuine event is untouched by it.
  messenger->handleIncomingEvent(event);
  EXPECT_EQ(messenger->rejectedOrder.size(), 1u);
  messenger->handleIncomingEvent(genuine.event);
  EXPECT_EQ(messageCount(), 1u);
}

TEST_F(Receiving, ACopySignedByAnotherKeyIsNotTheOneAccepted) {
  connect();
  const PeerSender::Sealed genuine = seal(text("genuine"));
  // Anybody who holds the event can re-sign its content; only the holder of the message key can
  // sign as its author.
  const NostrEvent forged = signedBy(SchnorrKey::fromSeed(randomBytes(32)), genuine.event);
  ASSERT_TRUE(forged.verify());
  ASSERT_NE(forged.id, genuine.event.id);
  const std::optional<Bytes> ratchetBefore = contact->sealedRatchet();
  // The hello may already have queued a deletion, so the count is compared with its earlier value
  // and not with zero.
  const std::size_t deletionsBefore = messenger->waitingDeletions[contact->id()].size();

  messenger->handleIncomingEvent(forged);
  EXPECT_EQ(messageCount(), 0u);
  EXPECT_FALSE(isSeen(forged.id));
  EXPECT_TRUE(isRejected(forged.id));
  // Storing the moved ratchet here would use up the message key and lose the genuine message that
  // follows.
  EXPECT_EQ(contact->sealedRatchet(), ratchetBefore);
  EXPECT_EQ(messenger->waitingDeletions[contact->id()].size(), deletionsBefore);

  messenger->handleIncomingEvent(genuine.event);
  EXPECT_EQ(messageCount(), 1u);
  EXPECT_TRUE(isSeen(genuine.event.id));
}

TEST_F(Receiving, ALockedVaultRollsBackAndTheEventIsAppliedAfterUnlock) {
  connect();
  const PeerSender::Sealed sealed = seal(text("while locked"));
  // The peer sealed the event beforehand; only the messenger's access to its stored secrets is cut
  // off. That is not the event's fault, so its id is remembered in neither list and the same event
  // can be delivered again.
  locked = true;
  messenger->handleIncomingEvent(sealed.event);
  EXPECT_FALSE(context().hasChanges());
  EXPECT_FALSE(isRejected(sealed.event.id));
  EXPECT_FALSE(isSeen(sealed.event.id));
  EXPECT_EQ(messageCount(), 0u);

  locked = false;
  messenger->handleIncomingEvent(sealed.event);
  ASSERT_EQ(messageCount(), 1u);
  EXPECT_EQ(contact->messages().front()->body(), "while locked");
}

TEST_F(Receiving, AFailedApplyKeepsOnlyTheBookkeeping) {
  connect();
  const PeerSender::Sealed sealed = seal(text("fails"));
  const std::optional<Bytes> ratchetBefore = contact->sealedRatchet();
  // Throws while the text is being applied, after decryption has succeeded.
  messenger->onIncomingText = [](const auto&, const auto&) {
    throw std::runtime_error("the app failed");
  };

  messenger->handleIncomingEvent(sealed.event);
  // Nothing of the half-applied text is left, in the context or waiting to be saved with it.
  EXPECT_FALSE(context().hasChanges());
  EXPECT_EQ(messageCount(), 0u);
  EXPECT_EQ(contact->unreadCount(), 0);
  EXPECT_TRUE(messenger->waitingReceipts[contact->id()].empty());
  // What keeps the chat in step is kept: the ratchet moved past the message, which was seen
  // and is rejected.
  EXPECT_NE(contact->sealedRatchet(), ratchetBefore);
  EXPECT_TRUE(isSeen(sealed.event.id));
  EXPECT_TRUE(isRejected(sealed.event.id));

  messenger->onIncomingText = nullptr;
  // Sealed as the next message of the same chain, it shows that one failed text does not stop the
  // chat. The failed one stays lost, so just one message is present afterwards.
  messenger->handleIncomingEvent(seal(text("next")).event);
  ASSERT_EQ(messageCount(), 1u);
  EXPECT_EQ(contact->messages().front()->body(), "next");
}

TEST_F(Receiving, AnUnknownCaseBecomesAPlaceholderAndIsStillAnswered) {
  connect();
  const std::size_t deletionsBefore = messenger->waitingDeletions[contact->id()].size();
  // A well-formed message of a kind the app does not know. It has to go through sealPadded(),
  // because WireMessage offers no value for it.
  const std::string future = R"({"poll":{"question":"?"}})";
  const PeerSender::Sealed sealed =
      peer.sealPadded(padMessage(Bytes(future.begin(), future.end())), false, nowSeconds());
  messenger->handleIncomingEvent(sealed.event);

  ASSERT_EQ(messageCount(), 1u);
  const auto placeholder = contact->messages().front();
  EXPECT_EQ(placeholder->body(), "This message needs a newer version of Ruvo.");
  EXPECT_TRUE(placeholder->isUnsupported());
  EXPECT_EQ(placeholder->status(), MessageStatus::received);
  EXPECT_EQ(contact->unreadCount(), 1);
  EXPECT_TRUE(isSeen(sealed.event.id));
  // No receipt for a placeholder, but the relays are asked to delete the event.
  EXPECT_TRUE(messenger->waitingReceipts.empty());
  EXPECT_EQ(messenger->waitingDeletions[contact->id()].size(), deletionsBefore + 1);
}

TEST(RejectedMemory, KeepsTheNewest5000Ids) {
  MessengerRig rig;
  auto messenger = rig.make();
  // Runs from 0 to 5000, which makes 5001 ids, one more than fits. Only the oldest, id0, drops
  // out, and id1 becomes the front.
  for (int i = 0; i <= 5000; ++i) messenger->rememberRejected("id" + std::to_string(i));
  EXPECT_EQ(messenger->rejected.size(), 5000u);
  EXPECT_EQ(messenger->rejectedOrder.size(), 5000u);
  EXPECT_FALSE(messenger->rejected.contains("id0"));
  EXPECT_TRUE(messenger->rejected.contains("id1"));
  EXPECT_EQ(messenger->rejectedOrder.front(), "id1");
  // An id already there neither grows the memory nor pushes another id out.
  messenger->rememberRejected("id1");
  EXPECT_EQ(messenger->rejectedOrder.size(), 5000u);
  EXPECT_EQ(messenger->rejectedOrder.front(), "id1");
}

TEST(SeenMemory, MarksAnIdOnceAndNeverARejectedOne) {
  MessengerRig rig;
  auto messenger = rig.make();
  messenger->markSeen("a");
  messenger->markSeen("a");
  messenger->rememberRejected("b");
  // Marking a rejected id adds no record, so the count stays at one, for "a".
  messenger->markSeen("b");
  EXPECT_EQ(messenger->context.fetchCount<SeenEvent>(), 1u);
  EXPECT_TRUE(messenger->context.fetchUnique<SeenEvent>("a"));
}

// The suite runs as a test host: the shared activity log counts each event that passes the
// checks, before routing, so also one addressed to nobody the app knows.
TEST_F(Receiving, TheActivityLogCountsAcceptedEventsBeforeRouting) {
  connect();
  TestRunLog& log = TestRunLog::shared();
  // With the log switched off, the cases expecting zero would pass without testing anything.
  ASSERT_TRUE(log.enabled());
  const PeerSender::Sealed sealed = seal(text("counted"));
  const NostrEvent stranger = resigned(sealed, [](NostrEvent& event) {
    event.tags = {{"p", std::string(64, 'a')}};
  });
  const NostrEvent untagged = resigned(sealed, [](NostrEvent& event) { event.tags = {}; });
  NostrEvent forged = sealed.event;
  // Changed without signing again, so the signature no longer fits. It keeps the id of the genuine
  // event, which must still be counted when it arrives next.
  forged.content += "A";

  struct Case {
    const char* what;
    const NostrEvent& event;
    int counted;
  };
  // The order matters: the genuine event is counted and applied in the fourth case, which is what
  // makes it already seen in the fifth.
  const std::vector<Case> cases = {{"to nobody known", stranger, 1},
                                   {"without a p tag", untagged, 0},
                                   {"with a bad signature", forged, 0},
                                   {"for the contact", sealed.event, 1},
                                   {"seen already", sealed.event, 0}};
  for (const Case& c : cases) {
    // Read anew for each case, because the log is shared and already holds the hello from
    // connect().
    const qint64 before = log.eventsReceived();
    messenger->handleIncomingEvent(c.event);
    EXPECT_EQ(log.eventsReceived(), before + c.counted) << c.what;
  }
  EXPECT_EQ(messageCount(), 1u);
}

}  // namespace
}  // namespace ruvo::test
