// Only the creator's device changes a group's keys: every change of members, keys or relays and
// the periodic rotation end in a new epoch. The maintenance passes over all groups live here.
#include <QScopeGuard>
#include <algorithm>
#include <limits>

#include "crypto/CryptoError.hpp"
#include "crypto/Random.hpp"
#include "crypto/VaultError.hpp"
#include "groups/GroupError.hpp"
#include "groups/GroupKeys.hpp"
#include "groups/GroupLookups.hpp"
#include "messenger/GroupSupport.hpp"
#include "messenger/Messenger.hpp"
#include "model/ChatGroup.hpp"
#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"
#include "model/GroupRoster.hpp"
#include "platform/crypto/PlatformCrypto.hpp"
#include "store/EncryptedStore.hpp"

namespace ruvo {

namespace {

constexpr std::size_t epochSecretByteCount = 32;
// The feature levels at which a contact can open shaped envelopes and take post-quantum keys.
constexpr int shapedEnvelopeLevel = 4;
constexpr int postQuantumLevel = 3;
// The creator rotates a group's key after this many messages or this many seconds.
constexpr std::int64_t rekeyMessageCount = 100;
constexpr double rekeyAge = 604800;
constexpr double epochSecondsPerDay = 86400;

const std::string memberCodeChanged =
    "'s member code changed: a post-quantum signing key was added. If you compared codes, "
    "compare again.";
const std::string joinedNotice = " joined the group.";
const std::string noLongerInGroupNotice = " is no longer in the group.";
const std::string leftNotice = " left the group.";

// Takes a member list and an id; returns the first entry with that id, or nullptr.
const GroupMember* memberWithID(const std::vector<GroupMember>& members, const QUuid& id) {
  const auto found = std::find_if(members.begin(), members.end(),
                                  [&id](const GroupMember& member) { return member.id == id; });
  return found == members.end() ? nullptr : &*found;
}

// Takes a group and a text; returns true when one of the group's notices (messages without a
// sender) reads exactly that text.
bool hasNotice(const ChatGroup& group, const std::string& text) {
  return std::any_of(group.messages().begin(), group.messages().end(),
                     [&text](const std::shared_ptr<ChatMessage>& message) {
                       return message && !message->senderID() && message->body() == text;
                     });
}

// Takes a context; returns the active groups this device created, or none when the fetch fails.
std::vector<std::shared_ptr<ChatGroup>> activeOwnGroups(const ModelContext& context) {
  return fetchOrNone<ChatGroup>(
      context, [](const ChatGroup& group) { return group.isCreator() && groupIsActive(group); });
}

}  // namespace

void Messenger::startNewEpoch(const std::shared_ptr<ChatGroup>& group,
                              const std::vector<GroupMember>& members, Date now) {
  if (!group || !group->isCreator()) throw GroupError(GroupError::Case::notAllowed);
  std::optional<GroupSession> session = openGroupSession(*group);
  if (!session) throw GroupError(GroupError::Case::notAllowed);
  // The number can't wrap: an epoch 0 after the largest number would be refused by every member
  // and would not be newer here either.
  if (session->current.number == std::numeric_limits<std::uint32_t>::max()) {
    throw CryptoError(CryptoError::Case::malformed);
  }

  const std::vector<std::string> candidates = publicGroupRelays(settings.relays());
  const GroupRoster roster = openGroupRoster(*group);

  GroupEpoch epoch;
  epoch.shaped = true;
  for (const GroupMember& member : members) {
    if (!supportsShapedEnvelopes(member, *session, roster.contacts)) {
      epoch.shaped.reset();
      break;
    }
  }
  epoch.number = session->current.number + 1;
  epoch.secret = randomBytes(epochSecretByteCount);
  epoch.members = members;
  epoch.relays = candidates.empty() ? session->current.relays : candidates;
  if (epoch.relays.size() > GroupEpoch::maximumRelays) {
    epoch.relays.resize(GroupEpoch::maximumRelays);
  }
  const std::vector<GroupMember> previousMembers = session->current.members;

  session->startEpoch(epoch, now);
  storeGroupSession(*group, *session);
  // Without a start date the epoch is due: it stays so until every member was sent it, so that
  // a failure on the way (the storage key gone) leaves it to be replaced by the next pass or
  // send, and no member goes on missing what is sealed under it.
  group->setEpochStartedAt(std::nullopt);
  group->setMessagesThisEpoch(0);
  postMembershipNotices(previousMembers, members, session->me, group);

  const std::optional<std::int64_t> timer = group->disappearAfter();
  bool heldBack = false;
  {
    // The sends only queue their events: the ratchets and the epoch are saved and written once
    // below, before the outbox lets any of the events leave.
    ++sendBatchDepth_;
    const auto batchEnds = qScopeGuard([this] { --sendBatchDepth_; });
    for (const GroupMember& member : members) {
      if (member.id == session->me) continue;
      const auto entry = roster.contacts.find(member.id);
      if (entry == roster.contacts.end()) continue;
      const std::shared_ptr<Contact> contact = contactWithID(entry->second);
      if (!contact || !contact->canSend()) continue;
      try {
        sendWireMessage(WireMessage{WireMessage::GroupKey{group->id(), group->name(), epoch,
                                                          session->me, timer}},
                        contact);
      } catch (const VaultError&) {
        // The storage key went away: this member would miss everything sealed from now on.
        heldBack = true;
      } catch (const std::exception&) {
        // This member misses the epoch until the next one; the others still get it.
      }
    }
  }
  if (!heldBack) group->setEpochStartedAt(now);

  context.save();
  writeQueuedEvents();
  refreshSubscriptions();
  flushOutbox();
}

void Messenger::replaceMissedEpoch(const std::shared_ptr<ChatGroup>& group) {
  if (!group->isCreator() || !groupIsActive(*group) || group->epochStartedAt()) return;
  const std::optional<GroupSession> session = openGroupSession(*group);
  if (!session) return;
  try {
    startNewEpoch(group, session->current.members, currentDate());
  } catch (const std::exception&) {
    // The next pass tries again.
  }
}

void Messenger::postMembershipNotices(const std::vector<GroupMember>& previous,
                                      const std::vector<GroupMember>& current, const QUuid& me,
                                      const std::shared_ptr<ChatGroup>& group) {
  if (previous.empty() || !group) return;
  const auto isMe = [&me](const GroupMember& member) { return !me.isNull() && member.id == me; };

  for (const GroupMember& member : current) {
    if (isMe(member)) continue;
    const GroupMember* before = memberWithID(previous, member.id);
    if (!before) continue;
    if (before->postQuantumKeyHash != member.postQuantumKeyHash ||
        before->signingKey != member.signingKey) {
      postGroupNotice(context, member.name + memberCodeChanged, group, currentDate());
    }
  }
  for (const GroupMember& member : current) {
    if (isMe(member) || memberWithID(previous, member.id)) continue;
    postGroupNotice(context, member.name + joinedNotice, group, currentDate());
  }
  for (const GroupMember& member : previous) {
    if (isMe(member) || memberWithID(current, member.id)) continue;
    // A member who left by itself already has its own notice in the conversation.
    if (hasNotice(*group, member.name + leftNotice)) continue;
    postGroupNotice(context, member.name + noLongerInGroupNotice, group, currentDate());
  }
}

bool Messenger::supportsShapedEnvelopes(const GroupMember& member, const GroupSession& session,
                                        const std::map<QUuid, QUuid>& contacts) const {
  if (member.id == session.me) return true;
  const auto entry = contacts.find(member.id);
  if (entry == contacts.end()) return false;
  const std::shared_ptr<Contact> contact = contactWithID(entry->second);
  return contact && commonFeatureLevel(*contact) >= shapedEnvelopeLevel;
}

void Messenger::rekeyDueGroups(Date now) {
  for (const std::shared_ptr<ChatGroup>& group : activeOwnGroups(context)) {
    const std::optional<GroupSession> session = openGroupSession(*group);
    if (!session) continue;
    // A group without a start date counts as started long ago.
    const std::optional<Date> started = group->epochStartedAt();
    const bool due = group->messagesThisEpoch() >= rekeyMessageCount || !started ||
                     secondsSince1970(now) - secondsSince1970(*started) >= rekeyAge;
    if (!due) continue;
    try {
      startNewEpoch(group, session->current.members, now);
    } catch (const std::exception&) {
      // The next pass tries again; the other groups go on.
    }
  }
}

void Messenger::rekeyAllGroups() {
  for (const std::shared_ptr<ChatGroup>& group : activeOwnGroups(context)) {
    const std::optional<GroupSession> session = openGroupSession(*group);
    if (!session) continue;
    try {
      startNewEpoch(group, session->current.members, currentDate());
    } catch (const std::exception&) {
      // The group keeps its relays until the next rotation; the other groups go on.
    }
  }
}

bool Messenger::pruneGroupEpochs(Date now) {
  const Date cutOff = now - std::chrono::duration<double>(
                                static_cast<double>(settings.retentionDays()) * epochSecondsPerDay);
  bool changed = false;
  for (const std::shared_ptr<ChatGroup>& group : fetchOrNone<ChatGroup>(context)) {
    std::optional<GroupSession> session = openGroupSession(*group);
    if (!session) continue;
    const std::size_t before = session->previous.size();
    session->dropEpochs(cutOff);
    if (session->previous.size() == before) continue;
    try {
      storeGroupSession(*group, *session);
      changed = true;
    } catch (const std::exception&) {
      // The storage key is away: the epochs go at a later pass.
    }
  }
  if (changed) {
    try {
      context.save();
    } catch (const std::exception&) {
      // The changes stay in the context for the next save.
    }
  }
  return changed;
}

void Messenger::announcePostQuantumKeys() {
  const auto saveQuietly = [this] {
    try {
      context.save();
    } catch (const std::exception&) {
      // The changes stay in the context for the next save.
    }
  };
  const std::vector<std::shared_ptr<ChatGroup>> groups =
      fetchOrNone<ChatGroup>(context, [](const ChatGroup& group) { return groupIsActive(group); });
  for (const std::shared_ptr<ChatGroup>& group : groups) {
    std::optional<GroupSession> session = openGroupSession(*group);
    if (!session || !session->needsPostQuantumAnnouncement()) continue;

    std::optional<Bytes> publicKey;
    if (session->postQuantumSeed) publicKey = postQuantumPublicKey(*session->postQuantumSeed);
    if (!publicKey) {
      // No seed yet, or one that makes no key: a new key replaces it.
      try {
        const platform::MLDSA65PrivateKey key;
        session->postQuantumSeed = key.seedRepresentation();
        publicKey = key.publicKey();
      } catch (const std::exception&) {
        continue;
      }
    }

    if (group->isCreator()) {
      try {
        storeGroupSession(*group, *session);
      } catch (const std::exception&) {
        continue;
      }
      std::vector<GroupMember> members = session->current.members;
      const auto own = std::find_if(members.begin(), members.end(),
                                    [&](const GroupMember& m) { return m.id == session->me; });
      if (own == members.end()) continue;
      // The creator is its own authority: the new epoch tells the members the hash directly.
      own->postQuantumKeyHash = platform::SHA256::hash(*publicKey);
      try {
        startNewEpoch(group, members, currentDate());
      } catch (const std::exception&) {
        // The next pass tries again.
      }
      continue;
    }

    if (postQuantumKeyAsked.contains(group->id())) continue;
    const std::optional<QUuid> creatorID = group->creatorContactID();
    if (!creatorID) continue;
    const std::shared_ptr<Contact> creator = contactWithID(*creatorID);
    if (!creator || !creator->canSend() || commonFeatureLevel(*creator) < postQuantumLevel) {
      continue;
    }
    try {
      storeGroupSession(*group, *session);
    } catch (const std::exception&) {
      continue;
    }
    saveQuietly();
    try {
      sendWireMessage(
          WireMessage{WireMessage::GroupSigningKey{group->id(), session->me, *publicKey}}, creator);
    } catch (const std::exception&) {
      continue;  // not remembered: the next pass asks again
    }
    postQuantumKeyAsked.insert(group->id());
  }
  saveQuietly();
}

}  // namespace ruvo
