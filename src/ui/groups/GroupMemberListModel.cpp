/*
 * Turns a group's members into finished rows, with the role text, flags and avatar values worked
 * out here, and replaces the whole list through the base class's setRows on each call of show.
 */
#include "ui/groups/GroupMemberListModel.hpp"

#include <algorithm>

#include "ui/common/Router.hpp"
#include "ui/conversation/ChatRowTexts.hpp"

namespace ruvo {

QHash<int, QByteArray> GroupMemberListModel::roleNames() const {
  return {{IdRole, "id"},           {NameRole, "name"}, {NameLineRole, "nameLine"},
          {RoleTextRole, "role"},   {IsMeRole, "isMe"}, {BlockedRole, "blocked"},
          {InitialRole, "initial"}, {HueRole, "hue"}};
}

void GroupMemberListModel::show(const std::vector<GroupMember>& members,
                                const std::optional<QUuid>& me, const std::optional<QUuid>& creator,
                                const std::vector<QUuid>& blocked) {
  std::vector<Values> rows;
  for (const GroupMember& member : members) {
    const QString name = QString::fromStdString(member.name);
    // An empty optional equals no id, so without an own id no row is marked as the user's.
    const bool isMe = me == member.id;
    const bool isBlocked = std::find(blocked.begin(), blocked.end(), member.id) != blocked.end();
    QString role = tr("Member");
    if (creator == member.id) {
      role = tr("Made the group");
    } else if (isBlocked) {
      role = tr("Blocked");
    }
    // The values follow the order of the Role enum. For the user's own row "Ann" gives the name
    // line "Ann (you)", while initial and hue still come from plain "Ann".
    rows.push_back({idText(member.id), name, isMe ? tr("%1 (you)").arg(name) : name, role, isMe,
                    isBlocked, avatarInitial(name), avatarHue(name)});
  }
  setRows(std::move(rows));
}

}  // namespace ruvo
