#pragma once

#include <QString>
#include <QUuid>
#include <memory>

#include "messenger/Messenger.hpp"
#include "model/Contact.hpp"
#include "model/ModelContext.hpp"

namespace ruvo {

// Takes the messenger (may be null) and a contact's id as the router writes ids; returns that
// contact, or null when there is no messenger, the id is not one or the contact is gone. The
// screens look their contact up again this way at every read and action.
inline std::shared_ptr<Contact> contactById(Messenger* messenger, const QString& id) {
  const QUuid parsed = QUuid::fromString(id);
  if (!messenger || parsed.isNull()) return nullptr;
  return messenger->context.fetchUnique<Contact>(parsed);
}

// Takes the messenger and a contact; blocks it: saved (a failed save is ignored, the block holds
// in memory and the next save writes it), and nobody listens for it any more.
inline void blockContact(Messenger& messenger, const std::shared_ptr<Contact>& contact) {
  contact->setState(Contact::State::blocked);
  try {
    messenger.context.save();
  } catch (const std::exception&) {
  }
  messenger.refreshSubscriptions();
}

}  // namespace ruvo
