/*
 * Composes the title and text of an invitation from the group's name, its creator's contact and
 * the sealed join record, and passes the user's answer to the messenger. A new group id, a save
 * and the model watcher's callback all lead to the same refresh, which signals only when one of
 * the two texts differs. The error text is kept apart from these and is written by a failed join
 * alone.
 */
#include "ui/groups/GroupInvitationPanelModel.hpp"

#include <QStringList>
#include <QThread>

#include "messenger/Messenger.hpp"
#include "model/ChatGroup.hpp"
#include "model/Contact.hpp"
#include "model/SealedValues.hpp"
#include "ui/common/AppContext.hpp"
#include "ui/common/ModelWatcher.hpp"
#include "ui/common/SaveWatcher.hpp"
#include "ui/conversation/ErrorText.hpp"
#include "ui/groups/GroupById.hpp"

namespace ruvo {

namespace {

// Takes a group; returns the names the inviter said are in it, none when its join record is
// missing or does not open.
std::vector<std::string> invitedWith(const ChatGroup& group) {
  const auto sealed = group.sealedJoin();
  if (!sealed) return {};
  try {
    // A record that opens but carries no names gives the same empty list as a missing or
    // unreadable one, so refresh needs a single test for all three.
    return unsealGroupJoin(*sealed).invitedWith.value_or(std::vector<std::string>{});
  } catch (const std::exception&) {
    // A record that cannot be opened costs the panel its list of names and nothing else.
    return {};
  }
}

}  // namespace

// The app's context and its router must exist before a panel is made this way, as the router is
// passed by reference.
GroupInvitationPanelModel::GroupInvitationPanelModel(QObject* parent)
    : GroupInvitationPanelModel(AppContext::current()->messenger(),
                                *AppContext::current()->router(), parent) {}

GroupInvitationPanelModel::GroupInvitationPanelModel(Messenger* messenger, Router& router,
                                                     QObject* parent)
    : QObject(parent),
      messenger_(messenger),
      router_(&router),
      watcher_(std::make_unique<ModelWatcher>(this, [this] { refresh(); })) {
  // watcher_ is already made at this point, and has to be: refresh uses it without a check, and a
  // save may call refresh once saves_ exists. It is made without a messenger too, because
  // setGroupId refreshes in that case as well.
  if (messenger_) {
    saves_ = std::make_unique<SaveWatcher>(messenger_->context, messenger_, this,
                                           [this](const DidSave&) { refresh(); });
  }
}

GroupInvitationPanelModel::~GroupInvitationPanelModel() = default;

void GroupInvitationPanelModel::setGroupId(const QString& id) {
  if (id == groupId_) return;
  groupId_ = id;
  emit groupIdChanged();
  refresh();
}

std::shared_ptr<ChatGroup> GroupInvitationPanelModel::lookUp() const {
  return groupById(messenger_, groupId_);
}

void GroupInvitationPanelModel::refresh() {
  const auto group = lookUp();
  struct Shown {
    QString title;
    QString text;
  };
  const Shown next = watcher_->track([&] {
    Shown shown;
    // Without a group both texts are empty, which clears what the panel showed before.
    if (!group) return shown;
    shown.title = tr("Join ") + QString::fromStdString(group->name()) + QStringLiteral("?");
    // Stands when the group names no creator contact and also when that contact is not found.
    QString inviter = tr("A contact");
    if (const auto creator = group->creatorContactID()) {
      if (const auto contact = messenger_->contactWithID(*creator)) {
        inviter = QString::fromStdString(contact->name());
      }
    }
    const std::vector<std::string> names = invitedWith(*group);
    if (names.empty()) {
      shown.text = inviter + QStringLiteral(" invited you.");
    } else {
      QStringList listed;
      for (const std::string& name : names) listed << QString::fromStdString(name);
      // With inviter Ann and the names Bo and Cy this reads "Ann invited you. In the group: Bo,
      // Cy."
      shown.text = inviter + QStringLiteral(" invited you. In the group: ") +
                   listed.join(QStringLiteral(", ")) + QStringLiteral(".");
    }
    return shown;
  });
  if (next.title == title_ && next.text == invitationText_) return;
  // Both members are set before the signal, because its handlers read them through the getters.
  title_ = next.title;
  invitationText_ = next.text;
  emit changed();
}

void GroupInvitationPanelModel::join() {
  Q_ASSERT(QThread::currentThread() == thread());
  const auto group = lookUp();
  if (!group) return;
  try {
    messenger_->joinGroup(group);
  } catch (const std::exception& failure) {
    // Each failure replaces the last one's text; a success leaves it (the panel goes anyway).
    const QString text = errorText(failure);
    if (text == error_) return;
    error_ = text;
    emit errorChanged();
  }
}

void GroupInvitationPanelModel::decline() {
  Q_ASSERT(QThread::currentThread() == thread());
  const auto group = lookUp();
  if (!group) return;
  messenger_->declineGroupInvitation(group);
  // Comes after the decline because that is what deletes the group. It is given the id, which this
  // model holds itself and which stays usable after the deletion.
  forgetSelectionOfGoneGroup(messenger_, router_, groupId_);
}

}  // namespace ruvo
