#include "ui/groups/NewGroupSheetModel.hpp"

#include <algorithm>
#include <exception>

#include "groups/GroupError.hpp"
#include "messenger/Messenger.hpp"
#include "model/ChatGroup.hpp"
#include "model/Contact.hpp"
#include "ui/common/AppContext.hpp"
#include "ui/common/Router.hpp"
#include "ui/conversation/ErrorText.hpp"
#include "ui/groups/PendingGroupErrors.hpp"

namespace ruvo {

NewGroupSheetModel::NewGroupSheetModel(QObject* parent)
    : NewGroupSheetModel(AppContext::current()->messenger(), *AppContext::current()->router(),
                         parent) {}

NewGroupSheetModel::NewGroupSheetModel(Messenger* messenger, Router& router, QObject* parent)
    : QObject(parent),
      messenger_(messenger),
      router_(&router),
      // A contact that stops being connected after its tick stays chosen: the group's own check
      // then says why it can't be added.
      contacts_(new ContactChoiceModel(messenger, std::nullopt, maxOthers, false, this)) {
  connect(contacts_, &ContactChoiceModel::chosenChanged, this, [this] {
    emit choiceChanged();
    updateCanCreate();
  });
  connect(contacts_, &ContactChoiceModel::countChanged, this, &NewGroupSheetModel::choiceChanged);
}

void NewGroupSheetModel::setName(const QString& name) {
  if (name == name_) return;
  name_ = name;
  emit nameChanged();
  updateCanCreate();
}

QString NewGroupSheetModel::noteText() {
  return tr("Add up to %1 people you already chat with. Each of them is asked first.")
      .arg(maxOthers);
}

QString NewGroupSheetModel::counterText() const {
  // The user counts as one of the group's people.
  return tr("%1 of %2 people").arg(contacts_->chosenCount() + 1).arg(GroupError::memberLimit);
}

QString NewGroupSheetModel::emptyText() { return tr("Start a chat with someone first."); }

bool NewGroupSheetModel::hasNameContent(const QString& name) {
  return std::any_of(name.begin(), name.end(), [](QChar c) {
    return c.category() != QChar::Separator_Space && c != QLatin1Char('\t');
  });
}

bool NewGroupSheetModel::canCreate() const { return canCreate_; }

void NewGroupSheetModel::updateCanCreate() {
  const bool can = hasNameContent(name_) && contacts_->chosenCount() > 0;
  if (can == canCreate_) return;
  canCreate_ = can;
  emit canCreateChanged();
}

void NewGroupSheetModel::setError(const QString& error) {
  if (error == error_) return;
  error_ = error;
  emit errorChanged();
}

void NewGroupSheetModel::create() {
  if (!messenger_ || !canCreate()) return;
  // Every ticked contact of the whole query, in its order, not only those still listed.
  const std::vector<QUuid>& chosen = contacts_->chosen();
  std::vector<std::shared_ptr<Contact>> members;
  for (auto& contact : ContactChoiceModel::contactsByActivity(messenger_->context)) {
    if (std::find(chosen.begin(), chosen.end(), contact->id()) != chosen.end()) {
      members.push_back(std::move(contact));
    }
  }
  std::shared_ptr<ChatGroup> group;
  std::exception_ptr inviteFailure;
  try {
    group = messenger_->createGroup(name_.toStdString(), members, inviteFailure);
  } catch (const std::exception& failure) {
    setError(errorText(failure));
    return;
  }
  // The group exists: it must not be made again from this sheet, so a failed invitation goes
  // to the group's chat, which the selection opens.
  if (inviteFailure) {
    try {
      std::rethrow_exception(inviteFailure);
    } catch (const std::exception& failure) {
      PendingGroupErrors::shared().post(group->id(), errorText(failure));
    }
  }
  router_->setSelectedContact(group->id());
  emit closeRequested();
}

}  // namespace ruvo
