#pragma once

#include <QString>
#include <QUuid>
#include <memory>

#include "messenger/Messenger.hpp"
#include "model/ChatGroup.hpp"
#include "ui/common/Router.hpp"

namespace ruvo {

// Takes the messenger (may be null) and a group's id as the router writes ids; returns that
// group, or null when there is no messenger, the id is not one or the group is gone. The group
// screens look their group up again this way at every read and action.
inline std::shared_ptr<ChatGroup> groupById(Messenger* messenger, const QString& id) {
  const QUuid parsed = QUuid::fromString(id);
  if (!messenger || parsed.isNull()) return nullptr;
  return messenger->groupWithID(parsed);
}

// Takes the router (may be null) and a group's id; when the group is gone and the router still
// selects it, selects nothing, so that no screen goes on acting on it.
inline void forgetSelectionOfGoneGroup(Messenger* messenger, Router* router, const QString& id) {
  if (!router || groupById(messenger, id)) return;
  if (router->selectedContact() == QUuid::fromString(id)) router->setSelectedContact(std::nullopt);
}

}  // namespace ruvo
