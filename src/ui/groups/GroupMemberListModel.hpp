#pragma once

#include <QtQml/qqmlregistration.h>
#include <QString>
#include <QUuid>
#include <optional>
#include <vector>

#include "protocol/GroupMember.hpp"
#include "ui/groups/PeopleListModel.hpp"

namespace ruvo {

// The members of a group's current epoch in the epoch's order, as the information sheet lists
// them: the name (with " (you)" on the user's own row) and the role: "Made the group" for the
// creator (even when blocked), else "Blocked" or "Member". Filled by GroupInfoModel.
class GroupMemberListModel : public PeopleListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The group information sheet's model fills it.")

 public:
  enum Role {
    IdRole = Qt::UserRole + 1,
    NameRole,
    NameLineRole,
    RoleTextRole,
    IsMeRole,
    BlockedRole,
    InitialRole,
    HueRole,
  };
  Q_ENUM(Role)

  using PeopleListModel::PeopleListModel;
  QHash<int, QByteArray> roleNames() const override;

  // Takes the epoch's members, the own member id, the creator's member id and the blocked ids.
  void show(const std::vector<GroupMember>& members, const std::optional<QUuid>& me,
            const std::optional<QUuid>& creator, const std::vector<QUuid>& blocked);
};

}  // namespace ruvo
