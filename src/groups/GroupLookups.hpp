#pragma once

#include <QUuid>
#include <memory>
#include <string>

#include "model/ChatGroup.hpp"
#include "model/GroupRoster.hpp"
#include "model/ModelContext.hpp"
#include "protocol/Date.hpp"

namespace ruvo {

// Takes a context and a group id; returns the first group with that id, or nullptr when there is
// none or the fetch fails. Never throws.
std::shared_ptr<ChatGroup> groupWithID(ModelContext& context, const QUuid& id);

// Takes a context, a notice text, a group and the date of writing; inserts into the context a
// received message of the group with that body and date, with no sender. Does nothing when the
// body cannot be sealed; does not save and leaves the group's activity and unread count alone.
// Never throws.
void postGroupNotice(ModelContext& context, const std::string& text,
                     const std::shared_ptr<ChatGroup>& group, Date date);

// Takes a group; returns its opened roster, or the empty roster when it has none or it does not
// open or decode. Never throws.
GroupRoster openGroupRoster(const ChatGroup& group);

}  // namespace ruvo
