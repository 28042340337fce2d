/*
 * Rebuilds the whole information sheet in one pass: it looks the group up by id, opens its session
 * and roster, hands the rows to the two list models and gathers the remaining values in one
 * record. A save in the store, a new group id and the sheet's own block, unblock and remove all
 * end in that same pass. The code alert stands apart, holding a copy of one member that a refresh
 * does not touch.
 */
#include "ui/groups/GroupInfoModel.hpp"

#include "groups/GroupError.hpp"
#include "groups/GroupLookups.hpp"
#include "groups/GroupMemberCode.hpp"
#include "messenger/GroupSupport.hpp"
#include "messenger/Messenger.hpp"
#include "model/ChatGroup.hpp"
#include "model/Contact.hpp"
#include "model/GroupRoster.hpp"
#include "ui/common/AppContext.hpp"
#include "ui/common/SaveWatcher.hpp"
#include "ui/conversation/ErrorText.hpp"
#include "ui/groups/GroupById.hpp"

namespace ruvo {

GroupInfoModel::GroupInfoModel(QObject* parent)
    : GroupInfoModel(AppContext::current()->messenger(), parent) {}

GroupInfoModel::GroupInfoModel(Messenger* messenger, QObject* parent)
    : QObject(parent),
      messenger_(messenger),
      members_(new GroupMemberListModel(this)),
      invited_(new InvitedContactListModel(this)) {
  // With no messenger there is no context to watch, so saves_ stays null and refreshes come from
  // direct calls alone.
  if (!messenger_) return;
  // Members, invitations, blocks and contacts' names all reach the store by saving.
  saves_ = std::make_unique<SaveWatcher>(messenger_->context, messenger_, this,
                                         [this](const DidSave&) { refresh(); });
}

// Defined here because the header only declares SaveWatcher, and unique_ptr needs the full type to
// delete it.
GroupInfoModel::~GroupInfoModel() = default;

void GroupInfoModel::setGroupId(const QString& id) {
  if (id == groupId_) return;
  groupId_ = id;
  // Handlers of this signal still read the former group's values; the new ones are in place only
  // after the refresh.
  emit groupIdChanged();
  refresh();
}

std::shared_ptr<ChatGroup> GroupInfoModel::lookUp() const {
  return groupById(messenger_, groupId_);
}

void GroupInfoModel::refresh() {
  Shown shown;
  std::vector<GroupMember> people;
  std::optional<QUuid> me;
  std::optional<QUuid> creator;
  std::vector<QUuid> blocked;
  std::vector<InvitedContactListModel::Invited> invitedRows;
  // When no group is found the locals keep their empty defaults, so the code below clears both
  // lists and the shown values.
  if (const auto group = lookUp()) {
    shown.exists = true;
    shown.title = QString::fromStdString(group->name());
    shown.isCreator = group->isCreator();
    shown.canManage = group->isCreator() && group->canSend();
    if (const auto session = openGroupSession(*group)) {
      people = session->current.members;
      me = session->me;
    }
    creator = group->creatorMemberID();
    blocked = group->blockedMembers();
    const GroupRoster roster = openGroupRoster(*group);
    shown.memberCount = static_cast<int>(people.size());
    // Invitations take up room as well: 5 members and 2 people invited leave memberLimit - 7.
    shown.spaceLeft =
        GroupError::memberLimit - shown.memberCount - static_cast<int>(roster.invited.size());
    if (shown.isCreator) {
      for (const QUuid& id : roster.invited) {
        // Stays empty when no contact has this id; the row is then listed without a name.
        std::optional<QString> name;
        if (const auto contact = messenger_->contactWithID(id)) {
          name = QString::fromStdString(contact->name());
        }
        invitedRows.push_back({idText(id), name});
      }
    }
  }
  // The lists are filled before the comparison below, since a block or a contact's new name can
  // change rows while every value in Shown stays equal.
  members_->show(people, me, creator, blocked);
  invited_->show(invitedRows);
  if (shown == shown_) return;
  shown_ = shown;
  emit changed();
}

QString GroupInfoModel::summary() const {
  return tr("%1 of %2 people. Compare a member's code with them in person to be sure the "
            "messages under their name are really theirs.")
      .arg(shown_.memberCount)
      .arg(GroupError::memberLimit);
}

QString GroupInfoModel::codeTitle() const {
  if (!code_) return {};
  return tr("%1's code").arg(QString::fromStdString(code_->member.name));
}

// Works from the copied member and group id, so the text needs no lookup and stays readable even
// if the group is gone.
QString GroupInfoModel::codeText() const {
  if (!code_) return {};
  return QString::fromStdString(safetyCode(code_->member, code_->group));
}

// A group, session or member that is not found leaves an alert already open as it was.
void GroupInfoModel::showCode(const QString& memberId) {
  const auto group = lookUp();
  if (!group) return;
  const auto session = openGroupSession(*group);
  if (!session) return;
  // The alert keeps the member it opened for, whatever the epoch does meanwhile.
  const auto member = session->current.member(QUuid::fromString(memberId));
  if (!member) return;
  code_ = Code{*member, group->id()};
  emit codeChanged();
}

void GroupInfoModel::closeCode() {
  if (!code_) return;
  code_.reset();
  emit codeChanged();
}

void GroupInfoModel::block(const QString& memberId) {
  if (const auto group = lookUp()) {
    messenger_->blockGroupMember(QUuid::fromString(memberId), group);
    refresh();
  }
}

void GroupInfoModel::unblock(const QString& memberId) {
  if (const auto group = lookUp()) {
    messenger_->unblockGroupMember(QUuid::fromString(memberId), group);
    refresh();
  }
}

void GroupInfoModel::remove(const QString& memberId) {
  const auto group = lookUp();
  if (!group) return;
  try {
    messenger_->removeGroupMember(QUuid::fromString(memberId), group);
  } catch (const std::exception& failure) {
    // A later success leaves the text: it tells of the last failure.
    const QString text = errorText(failure);
    // The same text twice in a row is not signalled again.
    if (text != error_) {
      error_ = text;
      emit errorChanged();
    }
  }
  // Runs after a failure too, so the sheet shows what the store now holds.
  refresh();
}

}  // namespace ruvo
