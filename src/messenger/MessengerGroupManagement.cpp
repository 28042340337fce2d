// Group membership travels over the pairwise chats; this is the receiving end of its seven
// messages, with the rule of who may send which. Only the contact recorded as a group's creator
// speaks for it to its members, and the creator's device takes from each contact only what
// concerns that contact's own roster entries.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "groups/GroupKeys.hpp"
#include "groups/GroupLookups.hpp"
#include "groups/GroupText.hpp"
#include "messenger/GroupSupport.hpp"
#include "messenger/Messenger.hpp"
#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"
#include "model/SealedValues.hpp"
#include "platform/crypto/PlatformCrypto.hpp"
#include "protocol/GroupEpoch.hpp"

namespace ruvo {

namespace {

// An invitation keeps at most this many of the names it came with.
constexpr std::size_t invitedWithLimit = 10;
// The roster remembers at most this many member ids that left before their join arrived.
constexpr std::size_t departedLimit = 50;
// An Ed25519 public key in raw form.
constexpr std::size_t signingKeyLength = 32;
// No group message disappears sooner than this.
constexpr std::int64_t shortestTimer = 5;
constexpr const char* fallbackGroupName = "Group";
constexpr const char* youJoinedNotice = "You joined the group.";
constexpr const char* removedNotice = "You were removed from the group.";

bool isCreatorContact(const ChatGroup& group, const Contact& contact) {
  return group.creatorContactID() == std::optional<QUuid>(contact.id());
}

bool hasMember(const std::vector<GroupMember>& members, const QUuid& id) {
  return std::any_of(members.begin(), members.end(),
                     [&id](const GroupMember& member) { return member.id == id; });
}

std::vector<GroupMember> withoutMembers(std::vector<GroupMember> members,
                                        const std::set<QUuid>& leaving) {
  std::erase_if(members,
                [&leaving](const GroupMember& member) { return leaving.contains(member.id); });
  return members;
}

// Takes a group; returns its own join record, or nothing when it has none or it does not open.
std::optional<GroupJoin> openGroupJoin(const ChatGroup& group) {
  if (!group.sealedJoin()) return std::nullopt;
  try {
    return unsealGroupJoin(*group.sealedJoin());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Takes a group and its changed roster; seals the roster in. Throws the sealing error.
void storeRoster(ChatGroup& group, const GroupRoster& roster) {
  group.setSealedRoster(sealGroupRoster(roster));
}

// Takes a roster and a contact id; drops the contact's open invitation.
void forgetInvitation(GroupRoster& roster, const QUuid& contactID) {
  std::erase(roster.invited, contactID);
  if (roster.invitations) roster.invitations->erase(contactID);
}

// What one management message changed in the model context, so that a message ending in an error
// leaves none of it behind: not the roster written before a refused new epoch, not a group
// inserted before its join could be sealed. Otherwise the next unrelated save would store half
// an operation. A save during the message (the new epoch saves) commits it whole; from then on
// nothing is undone, since the epoch already went out with what was saved.
class MessageChanges {
 public:
  MessageChanges(ModelContext& context, const std::shared_ptr<Contact>& contact)
      : context_(context),
        contact_(contact),
        contactActivity_(contact->lastActivity()),
        observer_(context.addDidSaveObserver([this](const DidSave&) { saved_ = true; })) {}
  ~MessageChanges() { context_.removeDidSaveObserver(observer_); }
  MessageChanges(const MessageChanges&) = delete;
  MessageChanges& operator=(const MessageChanges&) = delete;

  // Takes the group the message works on and whether the message inserted it; remembers how the
  // group was before any change. Never throws beyond allocation.
  void track(const std::shared_ptr<ChatGroup>& group, bool inserted) {
    group_ = group;
    inserted_ = inserted;
    before_ = group->backingData();
    before_.messages.clear();
    for (const auto& message : group->messages()) messagesBefore_.insert(message.get());
  }

  // Takes nothing; puts everything the message changed back as it was, unless a save has
  // committed it (a store whose write failed after the commit hides that save from the observer,
  // but leaves nothing pending). Never throws.
  void undo() noexcept {
    if (saved_ || !context_.hasChanges()) return;
    try {
      if (contact_->lastActivity() != contactActivity_) contact_->setLastActivity(contactActivity_);
      if (!group_) return;
      if (inserted_) {
        context_.remove(group_);
        return;
      }
      std::vector<std::shared_ptr<ChatMessage>> added;
      for (const auto& message : group_->messages()) {
        if (!messagesBefore_.contains(message.get())) added.push_back(message);
      }
      for (const auto& message : added) context_.remove(message);
      restoreFields(*group_);
    } catch (const std::exception&) {
      // Only allocation can fail here; what could not be put back stays unsaved.
    }
  }

 private:
  template <typename T, typename Setter>
  static void restore(const T& now, const T& before, ChatGroup& group, Setter set) {
    if (now != before) (group.*set)(before);
  }

  void restoreFields(ChatGroup& group) const {
    const ChatGroup::Data& now = group.backingData();
    restore(now.sealedName, before_.sealedName, group, &ChatGroup::setSealedName);
    restore(now.lastActivity, before_.lastActivity, group, &ChatGroup::setLastActivity);
    restore(now.stateRaw, before_.stateRaw, group, &ChatGroup::setStateRaw);
    restore(now.unreadCount, before_.unreadCount, group, &ChatGroup::setUnreadCount);
    restore(now.disappearAfter, before_.disappearAfter, group, &ChatGroup::setDisappearAfter);
    restore(now.creatorContactID, before_.creatorContactID, group, &ChatGroup::setCreatorContactID);
    restore(now.sealedSession, before_.sealedSession, group, &ChatGroup::setSealedSession);
    restore(now.sealedJoin, before_.sealedJoin, group, &ChatGroup::setSealedJoin);
    restore(now.sealedRoster, before_.sealedRoster, group, &ChatGroup::setSealedRoster);
    restore(now.epochStartedAt, before_.epochStartedAt, group, &ChatGroup::setEpochStartedAt);
    restore(now.messagesThisEpoch, before_.messagesThisEpoch, group,
            &ChatGroup::setMessagesThisEpoch);
    restore(now.creatorMemberID, before_.creatorMemberID, group, &ChatGroup::setCreatorMemberID);
    restore(now.blockedMembers, before_.blockedMembers, group, &ChatGroup::setBlockedMembers);
  }

  ModelContext& context_;
  std::shared_ptr<Contact> contact_;
  Date contactActivity_;
  std::shared_ptr<ChatGroup> group_;
  bool inserted_ = false;
  ChatGroup::Data before_;
  std::set<const ChatMessage*> messagesBefore_;
  bool saved_ = false;
  std::uint64_t observer_;
};

// The seven cases, each with the messenger, the message, the sending contact and the record of
// its changes.
class ManagementCases {
 public:
  ManagementCases(Messenger& messenger, const std::shared_ptr<Contact>& contact,
                  MessageChanges& changes)
      : messenger_(messenger), contact_(contact), changes_(changes) {}

  void operator()(const WireMessage::GroupInvite& invite) const {
    std::shared_ptr<ChatGroup> group = messenger_.groupWithID(invite.group);
    bool inserted = false;
    if (group) {
      const ChatGroup::State state = group->state();
      if (state == ChatGroup::State::invited || state == ChatGroup::State::joining ||
          state == ChatGroup::State::active) {
        return;
      }
    } else {
      group = messenger_.context.insert(
          ChatGroup::create(invite.group, "", ChatGroup::State::invited, false, contact_->id()));
      inserted = true;
    }
    if (!isCreatorContact(*group, *contact_)) return;
    changes_.track(group, inserted);

    const std::string name = cleanName(invite.name);
    group->setName(name.empty() ? fallbackGroupName : name);
    group->setStateRaw(rawValue(ChatGroup::State::invited));
    group->setSession(std::nullopt);

    // A fresh identity: nothing this side used in the group before may link to the new one.
    const platform::Ed25519PrivateKey signingKey;
    std::vector<std::string> invitedWith;
    const std::size_t count = std::min(invite.members.size(), invitedWithLimit);
    for (std::size_t i = 0; i < count; ++i) invitedWith.push_back(cleanName(invite.members[i]));
    const GroupJoin join{QUuid::createUuid(),
                         signingKey.rawRepresentation(),
                         "",
                         std::move(invitedWith),
                         invite.invitation,
                         std::nullopt};
    group->setSealedJoin(sealGroupJoin(join));

    const Date now = messenger_.currentDate();
    group->setLastActivity(now);
    contact_->setLastActivity(now);
  }

  void operator()(const WireMessage::GroupKey& key) const {
    const std::shared_ptr<ChatGroup> group = messenger_.groupWithID(key.group);
    if (!group || group->isCreator() || !isCreatorContact(*group, *contact_)) return;
    const ChatGroup::State state = group->state();
    if (state != ChatGroup::State::joining && state != ChatGroup::State::active) return;
    if (!hasMember(key.epoch.members, key.creator)) return;
    changes_.track(group, false);
    const Date now = messenger_.currentDate();

    if (state == ChatGroup::State::joining) {
      const std::optional<GroupJoin> join = openGroupJoin(*group);
      if (!join) return;
      std::optional<GroupSession> session;
      try {
        session = GroupSession::fromEpoch(key.group, join->memberID, join->signingKey,
                                          join->postQuantumSeed, key.epoch);
      } catch (const std::exception&) {
        return;
      }
      storeGroupSession(*group, *session);
      group->setSealedJoin(std::nullopt);
      group->setStateRaw(rawValue(ChatGroup::State::active));
      postGroupNotice(messenger_.context, youJoinedNotice, group, messenger_.currentDate());
    } else {
      std::optional<GroupSession> session = openGroupSession(*group);
      if (!session) return;
      const std::vector<GroupMember> previous = session->current.members;
      try {
        session->startEpoch(key.epoch, now);
      } catch (const std::exception&) {
        // A late copy of an older epoch still opens that epoch's late messages; it changes
        // nothing else about the group.
        try {
          session->addPastEpoch(key.epoch, now);
        } catch (const std::exception&) {
          return;
        }
        storeGroupSession(*group, *session);
        messenger_.refreshSubscriptions();
        return;
      }
      storeGroupSession(*group, *session);
      messenger_.postMembershipNotices(previous, key.epoch.members, session->me, group);
      if (!session->includesMe()) group->setStateRaw(rawValue(ChatGroup::State::removed));
    }

    group->setCreatorMemberID(key.creator);
    if (const std::string name = cleanName(key.name); !name.empty()) group->setName(name);
    group->setDisappearAfter(key.timer ? std::optional(std::max(*key.timer, shortestTimer))
                                       : std::nullopt);
    group->setEpochStartedAt(now);
    messenger_.refreshSubscriptions();
  }

  void operator()(const WireMessage::GroupRemoved& removed) const {
    const std::shared_ptr<ChatGroup> group = messenger_.groupWithID(removed.group);
    if (!group || group->isCreator() || !isCreatorContact(*group, *contact_)) return;
    const ChatGroup::State state = group->state();
    if (state != ChatGroup::State::invited && state != ChatGroup::State::joining &&
        state != ChatGroup::State::active) {
      return;
    }
    changes_.track(group, false);
    group->setStateRaw(rawValue(ChatGroup::State::removed));
    postGroupNotice(messenger_.context, removedNotice, group, messenger_.currentDate());
    messenger_.refreshSubscriptions();
  }

  void operator()(const WireMessage::GroupJoin& join) const {
    const std::shared_ptr<ChatGroup> group = creatorsActiveGroup(join.group);
    if (!group) return;
    const std::optional<GroupSession> session = openGroupSession(*group);
    if (!session) return;
    GroupRoster roster = openGroupRoster(*group);
    if (std::find(roster.invited.begin(), roster.invited.end(), contact_->id()) ==
        roster.invited.end()) {
      return;
    }
    const std::vector<GroupMember>& current = session->current.members;
    if (current.size() >= GroupEpoch::maximumMembers) return;
    if (join.signingKey.size() != signingKeyLength) return;
    if (hasMember(current, join.member)) return;
    // A member id that left before its join arrived must not come back in through that join.
    if (roster.departed && std::find(roster.departed->begin(), roster.departed->end(),
                                     join.member) != roster.departed->end()) {
      return;
    }
    changes_.track(group, false);

    forgetInvitation(roster, contact_->id());
    roster.contacts[join.member] = contact_->id();
    storeRoster(*group, roster);

    std::string name = cleanName(join.name);
    if (name.empty()) name = cleanName(contact_->name());
    std::optional<Bytes> keyHash;
    if (join.postQuantumKey) {
      if (const std::optional<Bytes> key = acceptablePostQuantumKey(*join.postQuantumKey)) {
        keyHash = platform::SHA256::hash(*key);
      }
    }
    std::vector<GroupMember> members = current;
    members.push_back(GroupMember{join.member, std::move(name), join.signingKey, keyHash});
    messenger_.startNewEpoch(group, members, messenger_.currentDate());
  }

  void operator()(const WireMessage::GroupDecline& decline) const {
    const std::shared_ptr<ChatGroup> group = messenger_.groupWithID(decline.group);
    if (!group || !group->isCreator()) return;
    GroupRoster roster = openGroupRoster(*group);
    // A decline that answers an older invitation says nothing about the newer one.
    if (decline.invitation && roster.invitations) {
      const auto recorded = roster.invitations->find(contact_->id());
      if (recorded != roster.invitations->end() && recorded->second != *decline.invitation) {
        return;
      }
    }
    changes_.track(group, false);
    forgetInvitation(roster, contact_->id());
    storeRoster(*group, roster);
  }

  void operator()(const WireMessage::GroupLeave& leave) const {
    const std::shared_ptr<ChatGroup> group = creatorsActiveGroup(leave.group);
    if (!group) return;
    const std::optional<GroupSession> session = openGroupSession(*group);
    if (!session) return;
    GroupRoster roster = openGroupRoster(*group);
    const std::vector<GroupMember>& current = session->current.members;

    if (!leave.member) {
      // The leaving side knew no member id of its own: everything of this contact goes.
      changes_.track(group, false);
      std::erase(roster.invited, contact_->id());
      std::set<QUuid> leaving;
      for (auto entry = roster.contacts.begin(); entry != roster.contacts.end();) {
        if (entry->second == contact_->id()) {
          leaving.insert(entry->first);
          entry = roster.contacts.erase(entry);
        } else {
          ++entry;
        }
      }
      storeRoster(*group, roster);
      if (!leaving.empty()) {
        messenger_.startNewEpoch(group, withoutMembers(current, leaving), messenger_.currentDate());
      }
      return;
    }

    const QUuid& member = *leave.member;
    const auto recorded = roster.contacts.find(member);
    if (recorded == roster.contacts.end()) {
      // Its join never reached the roster; remembered so that a late join is refused.
      changes_.track(group, false);
      std::vector<QUuid> departed = roster.departed.value_or(std::vector<QUuid>{});
      std::erase(departed, member);
      departed.push_back(member);
      if (departed.size() > departedLimit) {
        departed.erase(departed.begin(), departed.begin() + static_cast<std::ptrdiff_t>(
                                                                departed.size() - departedLimit));
      }
      roster.departed = std::move(departed);
      storeRoster(*group, roster);
      return;
    }
    // Nobody leaves in another contact's name.
    if (recorded->second != contact_->id()) return;
    changes_.track(group, false);
    roster.contacts.erase(recorded);
    storeRoster(*group, roster);
    messenger_.startNewEpoch(group, withoutMembers(current, {member}), messenger_.currentDate());
  }

  void operator()(const WireMessage::GroupSigningKey& announced) const {
    const std::shared_ptr<ChatGroup> group = creatorsActiveGroup(announced.group);
    if (!group) return;
    const std::optional<GroupSession> session = openGroupSession(*group);
    if (!session) return;
    const GroupRoster roster = openGroupRoster(*group);
    const auto recorded = roster.contacts.find(announced.member);
    if (recorded == roster.contacts.end() || recorded->second != contact_->id()) return;
    const std::optional<Bytes> key = acceptablePostQuantumKey(announced.postQuantumKey);
    if (!key) return;
    const Bytes hash = platform::SHA256::hash(*key);

    std::vector<GroupMember> members = session->current.members;
    const auto entry = std::find_if(members.begin(), members.end(), [&](const GroupMember& member) {
      return member.id == announced.member;
    });
    if (entry == members.end()) return;
    if (entry->postQuantumKeyHash == std::optional<Bytes>(hash)) return;
    changes_.track(group, false);
    entry->postQuantumKeyHash = hash;
    messenger_.startNewEpoch(group, members, messenger_.currentDate());
  }

  // Every other case is not a group message.
  template <typename Other>
  void operator()(const Other&) const {}

 private:
  // Takes a group id; returns the group when this device created it and it is active.
  std::shared_ptr<ChatGroup> creatorsActiveGroup(const QUuid& id) const {
    std::shared_ptr<ChatGroup> group = messenger_.groupWithID(id);
    if (!group || !group->isCreator() || group->state() != ChatGroup::State::active) return {};
    return group;
  }

  Messenger& messenger_;
  const std::shared_ptr<Contact>& contact_;
  MessageChanges& changes_;
};

}  // namespace

void Messenger::handleGroupManagement(const WireMessage& message,
                                      const std::shared_ptr<Contact>& contact) {
  MessageChanges changes(context, contact);
  try {
    std::visit(ManagementCases(*this, contact, changes), message.value);
  } catch (...) {
    changes.undo();
    throw;
  }
}

}  // namespace ruvo
