/*
 * Turns invited contacts into rows for the base class, which finds a value by its position alone.
 */
#include "ui/groups/InvitedContactListModel.hpp"

#include "ui/conversation/ChatRowTexts.hpp"

namespace ruvo {

QHash<int, QByteArray> InvitedContactListModel::roleNames() const {
  return {{IdRole, "id"}, {NameRole, "name"}, {InitialRole, "initial"}, {HueRole, "hue"}};
}

void InvitedContactListModel::show(const std::vector<Invited>& invited) {
  std::vector<Values> rows;
  for (const Invited& contact : invited) {
    const QString avatarName = contact.name.value_or(QStringLiteral("?"));
    // The values follow the order of Role (id, name, initial, hue); swapping two would show them
    // under the wrong roles.
    rows.push_back({contact.id, contact.name.value_or(tr("Someone")), avatarInitial(avatarName),
                    avatarHue(avatarName)});
  }
  setRows(std::move(rows));
}

}  // namespace ruvo
