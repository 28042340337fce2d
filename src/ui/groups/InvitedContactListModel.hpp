#pragma once

#include <QtQml/qqmlregistration.h>
#include <QString>
#include <optional>
#include <vector>

#include "ui/groups/PeopleListModel.hpp"

namespace ruvo {

// The contacts a group's creator invited who have not answered yet, in the roster's order, by
// their contact's name, or "Someone" (avatar "?") when the contact is gone. Filled by
// GroupInfoModel.
class InvitedContactListModel : public PeopleListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The group information sheet's model fills it.")

 public:
  enum Role { IdRole = Qt::UserRole + 1, NameRole, InitialRole, HueRole };
  Q_ENUM(Role)

  // One invited contact: its id and its name, none when the contact is gone.
  struct Invited {
    QString id;
    std::optional<QString> name;
  };

  using PeopleListModel::PeopleListModel;
  QHash<int, QByteArray> roleNames() const override;

  void show(const std::vector<Invited>& invited);
};

}  // namespace ruvo
