/*
 * Turns one group of the store into the values a chat screen binds to. `refresh()` copies what is
 * shown into a single `Shown` value and sends `changed` when the copy differs, so the getters read
 * that copy and not the store. Saves and the model watcher both lead back to `refresh()`. Actions
 * look the group up by id again before they call the messenger, and those that catch a failure put
 * its text into `error_`. Errors that arise outside the screen wait in two shared holders, by
 * group id, until a screen of that group takes them.
 */
#include "ui/groups/GroupChatModel.hpp"

#include <QThread>
#include <algorithm>
#include <exception>

#include "messenger/FileAttaching.hpp"
#include "messenger/GroupSupport.hpp"
#include "messenger/Messenger.hpp"
#include "model/ChatGroup.hpp"
#include "model/ChatMessage.hpp"
#include "platform/Clock.hpp"
#include "ui/common/AppContext.hpp"
#include "ui/common/ClockChanges.hpp"
#include "ui/common/ModelWatcher.hpp"
#include "ui/common/SaveWatcher.hpp"
#include "ui/common/TimerTexts.hpp"
#include "ui/conversation/ErrorText.hpp"
#include "ui/groups/GroupById.hpp"
#include "ui/groups/GroupRowContent.hpp"
#include "ui/groups/PendingGroupErrors.hpp"

namespace ruvo {

GroupChatModel::GroupChatModel(QObject* parent)
    : GroupChatModel(AppContext::current()->messenger(), *AppContext::current()->router(),
                     AppContext::current()->clock(), parent) {}

GroupChatModel::GroupChatModel(Messenger* messenger, Router& router, platform::Clock& clock,
                               QObject* parent)
    : QObject(parent),
      messenger_(messenger),
      router_(&router),
      clock_(&clock),
      watcher_(std::make_unique<ModelWatcher>(this, [this] { refresh(); })),
      now_(wallDateTime(clock.now())) {
  // With a null messenger there is no store to follow, and `lookUp()` finds no group, so `shown_`
  // stays at its defaults.
  if (messenger_) {
    saves_ = std::make_unique<SaveWatcher>(messenger_->context, messenger_, this,
                                           [this](const DidSave&) { refresh(); });
  }
  // The day or the zone changed, or the machine woke: "Yesterday at" and the like are taken anew.
  connect(&ClockChanges::instance(), &ClockChanges::changed, this, &GroupChatModel::refreshNow);
  // A group made while one of its invitations failed is selected with that error waiting.
  connect(&PendingGroupErrors::shared(), &PendingGroupErrors::posted, this,
          [this](const QString& groupId) {
            if (groupId == groupId_) takePendingError();
          });
  // The queue serves the screens of all groups, so a failure is taken only when it names the group
  // shown here.
  connect(&PickedFileQueue::shared(), &PickedFileQueue::failed, this,
          [this](const QString& groupId) {
            if (groupId == groupId_) takeFileFailure();
          });
}

void GroupChatModel::setOnScreen(bool onScreen) {
  if (onScreen == onScreen_) return;
  onScreen_ = onScreen;
  emit onScreenChanged();
  // Runs on hiding as well as on showing; `takeFileFailure()` returns at once when the screen has
  // just gone.
  takeFileFailure();
}

void GroupChatModel::takeFileFailure() {
  // Shown by a screen on its way out, the failure would go with it.
  if (!onScreen_) return;
  const QString failure = PickedFileQueue::shared().takeFailure(groupId_);
  // An empty text means nothing was waiting. Passing it on would clear an alert that is already
  // up.
  if (!failure.isEmpty()) setError(failure);
}

// Does not look at `onScreen_`, unlike `takeFileFailure()`.
void GroupChatModel::takePendingError() {
  const QString pending = PendingGroupErrors::shared().take(groupId_);
  if (!pending.isEmpty()) setError(pending);
}

GroupChatModel::~GroupChatModel() = default;

void GroupChatModel::setGroupId(const QString& id) {
  if (id == groupId_) return;
  groupId_ = id;
  emit groupIdChanged();
  // Reset before `refresh()`, so that the new group is compared with an empty state. Otherwise the
  // switch could pass for a change in the number of messages, or for the loss of a group, and
  // scroll the list or clear the selection.
  shown_ = Shown{};
  takePendingError();
  takeFileFailure();
  refresh();
  // The screen appears: whatever it shows now has been seen.
  refreshNow();
  // `refresh()` marks as read only when the count changes in a group already shown, so the first
  // showing needs this call of its own.
  markRead();
}

bool GroupChatModel::showsInvitationPanel() const noexcept {
  return shown_.state == static_cast<int>(ChatGroup::State::invited);
}

bool GroupChatModel::canLeave() const noexcept {
  return shown_.state == static_cast<int>(ChatGroup::State::active) ||
         shown_.state == static_cast<int>(ChatGroup::State::joining);
}

QString GroupChatModel::subtitle() const {
  // Tested before the cast below: without a group the state is -1, which is not meant to be read
  // as a `State`.
  if (!shown_.exists) return {};
  switch (static_cast<ChatGroup::State>(shown_.state)) {
    case ChatGroup::State::invited:
      return tr("Invitation");
    case ChatGroup::State::joining:
      return tr("Waiting for the group's key…");
    case ChatGroup::State::active: {
      QString text = shown_.sizeText + tr(" · end-to-end encrypted");
      if (shown_.timer) {
        text += tr(" · messages disappear after ") + disappearingTimerText(*shown_.timer);
      }
      return text;
    }
    case ChatGroup::State::left:
      return tr("You left this group");
    case ChatGroup::State::removed:
      return tr("You're no longer in this group");
    case ChatGroup::State::declined:
      return tr("Declined");
  }
  return {};
}

// The labels, the selected index and `chooseTimer()` all build the menu from `shown_.timer`, so an
// index means the same entry in each of them.
QStringList GroupChatModel::timerLabels() const { return timerMenu(shown_.timer).labels; }

int GroupChatModel::selectedTimer() const { return timerMenu(shown_.timer).selected; }

QString GroupChatModel::placeholder() const {
  return shown_.canSend ? tr("Message ") + shown_.name : tr("You can't send to this group");
}

void GroupChatModel::setDraft(const QString& draft) {
  if (draft == draft_) return;
  // Whether sending is possible is derived, so it is compared before and after. In a group that
  // can be sent to, a draft going from empty to "a" sends both signals, while "a" to "ab", or
  // empty to a single space, sends `draftChanged` alone.
  const bool couldSend = sendEnabled();
  draft_ = draft;
  emit draftChanged();
  if (sendEnabled() != couldSend) emit sendEnabledChanged();
}

bool GroupChatModel::sendEnabled() const { return shown_.canSend && !draft_.trimmed().isEmpty(); }

QString GroupChatModel::leaveTitle() const { return tr("Leave ") + shown_.name + tr("?"); }

QString GroupChatModel::leaveMessage() const {
  return shown_.isCreator ? tr("You made this group. After you leave, the others can keep "
                               "talking, but nobody can add or remove people.")
                          : tr("The others see that you left, and you won't get the group's "
                               "messages any more.");
}

QString GroupChatModel::deleteTitle() const { return tr("Delete ") + shown_.name + tr("?"); }

QString GroupChatModel::deleteMessage() {
  return tr("You leave the group, and its messages and keys are erased from this computer.");
}

void GroupChatModel::send() {
  Q_ASSERT(QThread::currentThread() == thread());
  // This copy outlives the clearing of the draft: it is what gets sent, and what is put back when
  // sending throws.
  const QString text = draft_;
  setDraft(QString());
  const auto group = lookUp();
  if (!group) return;
  try {
    messenger_->sendGroupText(text.toStdString(), group);
  } catch (const std::exception& failure) {
    setDraft(text);
    setError(errorText(failure));
  }
}

void GroupChatModel::attachFiles(const QList<QUrl>& urls) {
  Q_ASSERT(QThread::currentThread() == thread());
  // Nothing of this screen is kept: it may be gone when a file has been read.
  PickedFileQueue::shared().add(
      urls, groupId_, [messenger = messenger_, groupId = groupId_](PickedFile& file) {
        // Looked up once read: the group may have gone meanwhile.
        if (const auto group = groupById(messenger, groupId)) {
          messenger->sendGroupFileData(std::move(file.data), file.name, file.type, group);
        }
      });
}

void GroupChatModel::rename(const QString& name) {
  Q_ASSERT(QThread::currentThread() == thread());
  const auto group = lookUp();
  if (!group) return;
  try {
    messenger_->renameGroup(name.toStdString(), group);
  } catch (const std::exception& failure) {
    setError(errorText(failure));
  }
  // Runs after a failure too, so the title shows the name the group really has.
  refresh();
}

void GroupChatModel::chooseTimer(int index) {
  Q_ASSERT(QThread::currentThread() == thread());
  const auto group = lookUp();
  const TimerMenu menu = timerMenu(shown_.timer);
  // The index comes from the view and is checked at both ends before it reaches the vector; one
  // outside the menu is ignored.
  if (!group || index < 0 || static_cast<std::size_t>(index) >= menu.seconds.size()) return;
  const std::int64_t seconds = menu.seconds[static_cast<std::size_t>(index)];
  if (index == menu.selected) {
    // Nothing to change; the menu shows the choice again.
    emit changed();
    return;
  }
  try {
    // In the menu 0 seconds stands for no timer, which the messenger takes as an absent value: 0
    // becomes `nullopt`, 3600 is passed as 3600.
    messenger_->setGroupTimer(seconds == 0 ? std::nullopt : std::optional(seconds), group);
  } catch (const std::exception& failure) {
    setError(errorText(failure));
  }
  refresh();
  // The menu reads the choice back from the group: a failed change shows the old one again.
  emit changed();
}

void GroupChatModel::leave() {
  Q_ASSERT(QThread::currentThread() == thread());
  if (const auto group = lookUp()) messenger_->leaveGroup(group);
  // Does not wait for a save notice: the subtitle and the menu follow the group's new state before
  // this call returns.
  refresh();
}

void GroupChatModel::deleteGroup() {
  Q_ASSERT(QThread::currentThread() == thread());
  if (const auto group = lookUp()) messenger_->deleteGroup(group);
  // Looks the group up once more, so the selection is cleared only if the group is really gone.
  forgetSelectionOfGoneGroup(messenger_, router_, groupId_);
}

void GroupChatModel::showMembers() {
  // Rests on the same flag as `membersEnabled`, so a call while that is false does nothing.
  if (router_ && shown_.hasSession) router_->showGroupInfo(groupId_);
}

void GroupChatModel::dismissError() { setError(QString()); }

void GroupChatModel::refreshNow() {
  const QDateTime now = wallDateTime(clock_->now());
  // Any difference counts, also a clock that was set back.
  if (now == now_) return;
  now_ = now;
  emit nowChanged();
}

void GroupChatModel::setError(const QString& text) {
  // The same text twice in a row sends no signal. `dismissError()` empties the text, so the same
  // failure can raise the alert again afterwards.
  if (text == error_) return;
  error_ = text;
  emit errorChanged();
}

std::shared_ptr<ChatGroup> GroupChatModel::lookUp() const {
  return groupById(messenger_, groupId_);
}

void GroupChatModel::markRead() {
  if (const auto group = lookUp()) messenger_->markGroupRead(group);
}

void GroupChatModel::refresh() {
  const auto group = lookUp();
  // The group is read inside the watcher's `track()`, and that watcher was made with `refresh()`
  // as its callback. A missing group yields a default `Shown`, with `exists` false and an empty
  // name.
  const Shown next = watcher_->track([&] {
    Shown shown;
    if (!group) return shown;
    shown.exists = true;
    shown.name = QString::fromStdString(group->name());
    shown.state = static_cast<int>(group->state());
    shown.canSend = group->canSend();
    shown.hasSession = openGroupSession(*group).has_value();
    shown.isCreator = group->isCreator();
    shown.sizeText = groupSizeText(*group);
    shown.timer = group->disappearAfter();
    shown.messages = group->messages().size();
    return shown;
  });
  // `saves_` calls here after every save it reports, whatever was saved, so this comparison is
  // what keeps unrelated saves from reaching the screen. The defaulted equality covers all fields,
  // and a field added to `Shown` joins in by itself.
  if (next == shown_) return;
  const bool wasShown = shown_.exists;
  // Counts only between two states in which the group exists: opening a group of 40 messages is no
  // change, 40 to 41 is one, and so is 40 to 39. This and `couldSend` must be taken before
  // `shown_` is overwritten.
  const bool countChanged = shown_.exists && next.exists && next.messages != shown_.messages;
  const bool couldSend = sendEnabled();
  shown_ = next;
  emit changed();
  if (sendEnabled() != couldSend) emit sendEnabledChanged();
  // Deleted here or elsewhere, or removed by a sync: no screen goes on with a group that is gone.
  if (wasShown && !shown_.exists) forgetSelectionOfGoneGroup(messenger_, router_, groupId_);
  if (countChanged) {
    markRead();
    // When the last message goes, 1 to 0, the group is still marked as read, but there is nothing
    // to scroll to.
    if (shown_.messages > 0) {
      const auto last = group ? latestMessage(group->messages()) : nullptr;
      // Without a latest message the signal carries false, the same as for a message from someone
      // else.
      emit scrollToNewest(last && last->outgoing());
    }
  }
}

}  // namespace ruvo
