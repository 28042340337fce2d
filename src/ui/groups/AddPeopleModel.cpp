#include "ui/groups/AddPeopleModel.hpp"

#include <algorithm>

#include "messenger/Messenger.hpp"
#include "model/ChatGroup.hpp"
#include "model/Contact.hpp"
#include "ui/common/AppContext.hpp"
#include "ui/conversation/ErrorText.hpp"
#include "ui/groups/GroupById.hpp"

namespace ruvo {

AddPeopleModel::AddPeopleModel(QObject* parent)
    : AddPeopleModel(AppContext::current()->messenger(), parent) {}

AddPeopleModel::AddPeopleModel(Messenger* messenger, QObject* parent)
    : QObject(parent),
      messenger_(messenger),
      // Lists nobody until the group is given.
      contacts_(new ContactChoiceModel(messenger, QUuid(), 0, true, this)) {
  connect(contacts_, &ContactChoiceModel::chosenChanged, this, &AddPeopleModel::choiceChanged);
  connect(contacts_, &ContactChoiceModel::countChanged, this, &AddPeopleModel::choiceChanged);
  connect(contacts_, &ContactChoiceModel::modelReset, this, &AddPeopleModel::choiceChanged);
}

void AddPeopleModel::setGroupId(const QString& id) {
  if (id == groupId_) return;
  groupId_ = id;
  contacts_->setGroup(QUuid::fromString(id));
  emit groupIdChanged();
  emit choiceChanged();
}

void AddPeopleModel::setSpaceLeft(int spaceLeft) {
  if (spaceLeft == spaceLeft_) return;
  spaceLeft_ = spaceLeft;
  contacts_->setMaxChosen(spaceLeft);
  emit spaceLeftChanged();
}

QString AddPeopleModel::title() const {
  QString name;
  if (const auto group = groupById(messenger_, groupId_)) {
    name = QString::fromStdString(group->name());
  }
  return tr("Add to %1").arg(name);
}

QString AddPeopleModel::roomText() const { return tr("Room for %1 more.").arg(spaceLeft_); }

QString AddPeopleModel::emptyText() {
  return tr("Everyone you chat with is already in this group or invited.");
}

bool AddPeopleModel::inviteEnabled() const {
  // Ticks of contacts that left the list are dropped, so any tick is a listed contact.
  return contacts_->chosenCount() > 0;
}

void AddPeopleModel::invite() {
  if (!messenger_ || QUuid::fromString(groupId_).isNull()) return;
  const auto group = groupById(messenger_, groupId_);
  // Read from the store now: a contact that left since the list was drawn is not invited.
  const auto contacts = contacts_->chosenListed();
  if (!group) return;
  if (contacts.empty()) {
    // The ticked contacts left before their notice came: show that now instead.
    contacts_->reload();
    return;
  }
  try {
    messenger_->inviteToGroup(contacts, group);
  } catch (const std::exception& failure) {
    const QString text = errorText(failure);
    if (text != error_) {
      error_ = text;
      emit errorChanged();
    }
    return;
  }
  emit closeRequested();
}

}  // namespace ruvo
