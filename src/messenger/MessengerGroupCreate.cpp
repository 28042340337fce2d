// Groups come into being on their creator's device and grow by invitations over its pairwise
// chats; the invited side joins or declines.
#include <QString>
#include <algorithm>
#include <exception>

#include "crypto/Random.hpp"
#include "crypto/TextHelpers.hpp"
#include "groups/GroupError.hpp"
#include "groups/GroupKeys.hpp"
#include "groups/GroupLookups.hpp"
#include "groups/GroupText.hpp"
#include "messenger/GroupSupport.hpp"
#include "messenger/Messenger.hpp"
#include "model/ChatGroup.hpp"
#include "model/Contact.hpp"
#include "model/GroupJoin.hpp"
#include "model/GroupRoster.hpp"
#include "model/SealedValues.hpp"
#include "platform/crypto/PlatformCrypto.hpp"
#include "protocol/WireMessage.hpp"

namespace ruvo {

namespace {

// Group invitations need this common feature level; post-quantum member keys need the next.
constexpr int groupInvitationLevel = 2;
constexpr int postQuantumMemberLevel = 3;

// The name used in groups when the display name is blank.
constexpr const char* anonymousName = "Someone";

// Takes a roster and a contact id; returns true when the contact joined as a member.
bool isRosterMember(const GroupRoster& roster, const QUuid& contactID) {
  return std::any_of(roster.contacts.begin(), roster.contacts.end(),
                     [&](const auto& entry) { return entry.second == contactID; });
}

// Takes a list of ids and an id; returns true when the list holds it.
bool holds(const std::vector<QUuid>& ids, const QUuid& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

std::string Messenger::groupDisplayName() const {
  const std::string stripped = stripUnwantedScalars(settings.displayName());
  // QString::trimmed takes white space and line ends, and leaves other control characters.
  const QString trimmed = QString::fromStdString(stripped).trimmed();
  if (trimmed.isEmpty()) return anonymousName;
  return firstCharacters(trimmed.toStdString(), cleanNameCharacterLimit);
}

void Messenger::checkInvitees(const std::vector<std::shared_ptr<Contact>>& contacts,
                              int alreadyCounted) const {
  if (static_cast<int>(contacts.size()) + alreadyCounted > GroupError::memberLimit) {
    throw GroupError(GroupError::Case::tooMany);
  }
  for (const auto& contact : contacts) {
    if (!contact->canSend()) throw GroupError(GroupError::Case::notConnected);
    if (commonFeatureLevel(*contact) < groupInvitationLevel) {
      throw GroupError(GroupError::Case::needsNewerRuvo);
    }
  }
}

std::shared_ptr<ChatGroup> Messenger::createGroup(
    const std::string& name, const std::vector<std::shared_ptr<Contact>>& members) {
  std::exception_ptr inviteFailure;
  auto group = createGroup(name, members, inviteFailure);
  if (inviteFailure) std::rethrow_exception(inviteFailure);
  return group;
}

std::shared_ptr<ChatGroup> Messenger::createGroup(
    const std::string& name, const std::vector<std::shared_ptr<Contact>>& members,
    std::exception_ptr& inviteFailure) {
  inviteFailure = nullptr;
  const std::string cleaned = cleanName(name);
  if (cleaned.empty()) throw GroupError(GroupError::Case::emptyName);
  checkInvitees(members, 1);
  const std::vector<std::string> groupRelays = publicGroupRelays(settings.relays());
  if (groupRelays.empty()) throw GroupError(GroupError::Case::noPublicRelays);

  const platform::Ed25519PrivateKey signingKey;
  const platform::MLDSA65PrivateKey postQuantumKey;
  const Bytes signingSeed = signingKey.rawRepresentation();
  const Bytes postQuantumSeed = postQuantumKey.seedRepresentation();

  const GroupMember own{QUuid::createUuid(), groupDisplayName(), signingKey.publicKey(),
                        platform::SHA256::hash(postQuantumKey.publicKey())};
  const QUuid groupID = QUuid::createUuid();
  const GroupEpoch first{1, randomBytes(32), {own}, groupRelays, std::nullopt};
  const GroupSession session =
      GroupSession::fromEpoch(groupID, own.id, signingSeed, postQuantumSeed, first);

  // Everything that can fail on the key is done before the group enters the context, so that a
  // failure leaves nothing behind for a later save to store.
  auto group = ChatGroup::create(groupID, cleaned, ChatGroup::State::active, true);
  storeGroupSession(*group, session);
  group->setCreatorMemberID(own.id);
  group->setEpochStartedAt(currentDate());
  group->setMessagesThisEpoch(0);
  group->setSealedRoster(sealGroupRoster(GroupRoster{}));
  group = context.insert(group);
  context.save();

  try {
    inviteToGroup(members, group);
  } catch (...) {
    inviteFailure = std::current_exception();
  }
  // The saved group is listened to whether or not every invitation went out.
  refreshSubscriptions();
  return group;
}

void Messenger::inviteToGroup(const std::vector<std::shared_ptr<Contact>>& contacts,
                              const std::shared_ptr<ChatGroup>& group) {
  std::optional<GroupSession> session;
  if (group->isCreator() && groupIsActive(*group)) session = openGroupSession(*group);
  if (!session) throw GroupError(GroupError::Case::notAllowed);

  GroupRoster roster = openGroupRoster(*group);
  std::vector<std::shared_ptr<Contact>> candidates;
  std::vector<std::shared_ptr<Contact>> fresh;
  std::vector<std::shared_ptr<Contact>> again;
  for (const auto& contact : contacts) {
    if (isRosterMember(roster, contact->id())) continue;
    candidates.push_back(contact);
    (holds(roster.invited, contact->id()) ? again : fresh).push_back(contact);
  }
  checkInvitees(fresh, static_cast<int>(session->current.members.size() + roster.invited.size()));
  checkInvitees(again, 0);

  std::vector<std::string> names;
  for (const GroupMember& member : session->current.members) names.push_back(member.name);
  const std::string groupName = group->name();

  // Each invitation that went out is recorded and sealed at once: a contact the roster does not
  // list would have its join refused, so a later failure must not lose the earlier invitations.
  bool recorded = false;
  try {
    for (const auto& contact : candidates) {
      const QUuid invitation = QUuid::createUuid();
      sendWireMessage(
          WireMessage{WireMessage::GroupInvite{group->id(), groupName, names, invitation}},
          contact);
      if (!holds(roster.invited, contact->id())) roster.invited.push_back(contact->id());
      if (!roster.invitations) roster.invitations.emplace();
      (*roster.invitations)[contact->id()] = invitation;
      group->setSealedRoster(sealGroupRoster(roster));
      recorded = true;
    }
  } catch (...) {
    if (recorded) {
      try {
        context.save();
      } catch (const std::exception&) {
        // The first failure is the one to report; the roster stays in the context.
      }
    }
    throw;
  }

  group->setSealedRoster(sealGroupRoster(roster));
  context.save();
}

void Messenger::joinGroup(const std::shared_ptr<ChatGroup>& group) {
  std::optional<GroupJoin> join;
  std::shared_ptr<Contact> creator;
  if (group->state() == ChatGroup::State::invited && group->sealedJoin() &&
      group->creatorContactID()) {
    try {
      join = unsealGroupJoin(*group->sealedJoin());
    } catch (const std::exception&) {
      join.reset();
    }
    creator = contactWithID(*group->creatorContactID());
  }
  if (!join || !creator || !creator->canSend()) throw GroupError(GroupError::Case::notConnected);

  const platform::Ed25519PrivateKey signingKey(join->signingKey);
  join->name = groupDisplayName();
  if (!join->postQuantumSeed && commonFeatureLevel(*creator) >= postQuantumMemberLevel) {
    const platform::MLDSA65PrivateKey postQuantumKey;
    join->postQuantumSeed = postQuantumKey.seedRepresentation();
  }
  // Kept before sending, so that a second attempt reuses the same post-quantum key.
  group->setSealedJoin(sealGroupJoin(*join));

  std::optional<Bytes> postQuantumKey;
  if (join->postQuantumSeed) postQuantumKey = postQuantumPublicKey(*join->postQuantumSeed);
  sendWireMessage(
      WireMessage{WireMessage::GroupJoin{group->id(), join->memberID, signingKey.publicKey(),
                                         join->name, postQuantumKey}},
      creator);

  group->setStateRaw(rawValue(ChatGroup::State::joining));
  context.save();
}

void Messenger::declineGroupInvitation(const std::shared_ptr<ChatGroup>& group) {
  if (group->state() != ChatGroup::State::invited) return;
  std::shared_ptr<Contact> creator;
  if (const auto creatorID = group->creatorContactID()) creator = contactWithID(*creatorID);
  if (creator && creator->canSend()) {
    std::optional<QUuid> invitation;
    try {
      if (const auto& sealed = group->sealedJoin())
        invitation = unsealGroupJoin(*sealed).invitation;
    } catch (const std::exception&) {
      invitation.reset();
    }
    try {
      sendWireMessage(WireMessage{WireMessage::GroupDecline{group->id(), invitation}}, creator);
    } catch (const std::exception&) {
      // The group goes whether or not the creator hears of it.
    }
  }
  context.remove(group);
  try {
    context.save();
  } catch (const std::exception&) {
    // The deletion stays in the context; the next save stores it.
  }
}

}  // namespace ruvo
