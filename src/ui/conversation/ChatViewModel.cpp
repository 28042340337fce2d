/*
 * Keeps a snapshot of one contact for the screen to read and passes the user's actions on to the
 * messenger. refresh() takes the snapshot again when the contact id changes, a save is announced
 * or the watcher reports a change, and signals when something differs. Property getters answer
 * from that snapshot, while actions look the contact up anew, so they act on its present state.
 * Reading marks depend on the application being active, and all errors share one title and text.
 */
#include "ui/conversation/ChatViewModel.hpp"

#include <QGuiApplication>
#include <QThread>
#include <QUuid>

#include "messenger/Messenger.hpp"
#include "model/Contact.hpp"
#include "model/ModelContext.hpp"
#include "platform/Clock.hpp"
#include "ui/common/AppContext.hpp"
#include "ui/common/ClockChanges.hpp"
#include "ui/common/ModelWatcher.hpp"
#include "ui/common/SaveWatcher.hpp"
#include "ui/common/TimerTexts.hpp"
#include "ui/conversation/ContactById.hpp"
#include "ui/conversation/ErrorText.hpp"

namespace ruvo {

namespace {

QString couldNotSend() { return QCoreApplication::translate("ChatView", "Couldn't send"); }

}  // namespace

// Needs a current application context, since both the messenger and the clock are taken from it.
ChatViewModel::ChatViewModel(QObject* parent)
    : ChatViewModel(AppContext::current()->messenger(), AppContext::current()->clock(), parent) {}

ChatViewModel::ChatViewModel(Messenger* messenger, platform::Clock& clock, QObject* parent)
    : QObject(parent),
      messenger_(messenger),
      clock_(&clock),
      watcher_(std::make_unique<ModelWatcher>(this, [this] { refresh(); })),
      errorTitle_(couldNotSend()),
      now_(wallDateTime(clock.now())) {
  // Without a messenger there are no saves to follow. The snapshot stays empty here: it is first
  // filled when a contact id is set.
  if (messenger_) {
    saves_ = std::make_unique<SaveWatcher>(messenger_->context, messenger_, this,
                                           [this](const DidSave&) { refresh(); });
  }
  // The day or the zone changed, or the machine woke: "Yesterday at" and the like are taken anew.
  connect(&ClockChanges::instance(), &ClockChanges::changed, this, &ChatViewModel::refreshNow);
  // Where no GUI application exists, active_ stays false and nothing is marked read until
  // setApplicationActive(true) is called.
  if (qGuiApp) {
    active_ = QGuiApplication::applicationState() == Qt::ApplicationActive;
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
              setApplicationActive(state == Qt::ApplicationActive);
            });
  }
}

ChatViewModel::~ChatViewModel() = default;

void ChatViewModel::setContactId(const QString& id) {
  if (id == contactId_) return;
  contactId_ = id;
  emit contactIdChanged();
  // Emptied first so that refresh() does not compare two different chats: going from one with 5
  // messages to one with 8 must not count as new messages and scroll the list.
  shown_ = Shown{};
  refresh();
  // The screen appears: whatever it shows now has been seen.
  markRead();
}

bool ChatViewModel::showsInvitationPanel() const noexcept {
  return shown_.state == static_cast<int>(Contact::State::invited) ||
         shown_.state == static_cast<int>(Contact::State::expired);
}

bool ChatViewModel::blocked() const noexcept {
  return shown_.state == static_cast<int>(Contact::State::blocked);
}

QString ChatViewModel::subtitle() const {
  // Checked before the cast below, because an empty snapshot holds -1, which was not read from a
  // contact.
  if (!shown_.exists) return {};
  switch (static_cast<Contact::State>(shown_.state)) {
    case Contact::State::invited:
      return tr("Waiting for invite");
    case Contact::State::connecting:
      return tr("Connecting…");
    case Contact::State::connected: {
      QString text = shown_.verified ? tr("End-to-end encrypted · verified")
                                     : tr("End-to-end encrypted · not verified");
      if (shown_.timer) {
        text += tr(" · messages disappear after ") + disappearingTimerText(*shown_.timer);
      }
      return text;
    }
    case Contact::State::blocked:
      return tr("Blocked");
    case Contact::State::ended:
      return tr("Chat ended");
    case Contact::State::expired:
      return tr("Invite expired");
  }
  return {};
}

QString ChatViewModel::verifyText() const {
  return shown_.verified ? tr("Verified") : tr("Verify");
}

QString ChatViewModel::verifySymbol() const {
  return shown_.verified ? QStringLiteral("checkmark.shield.fill")
                         : QStringLiteral("exclamationmark.shield");
}

QString ChatViewModel::verifyHelp() const {
  return shown_.verified ? tr("Security code verified")
                         : tr("Compare security codes with ") + shown_.name;
}

QString ChatViewModel::blockText() const { return blocked() ? tr("Unblock") : tr("Block"); }

QString ChatViewModel::blockSymbol() const {
  return blocked() ? QStringLiteral("hand.raised.slash") : QStringLiteral("hand.raised");
}

QStringList ChatViewModel::timerLabels() const { return timerChoiceLabels(); }

// A contact without a timer is looked up as 0 seconds, the same value chooseTimer() treats as
// switching the timer off.
int ChatViewModel::selectedTimer() const { return timerChoiceIndex(shown_.timer.value_or(0)); }

QString ChatViewModel::deleteConfirmation() const {
  return tr("Messages and encryption keys are erased from this computer. ") + shown_.name +
         tr(" will be told the chat ended.");
}

// Changes the contact in memory first and then saves. An empty name, or a contact that is gone,
// leaves everything as it is.
void ChatViewModel::rename(const QString& name) {
  Q_ASSERT(QThread::currentThread() == thread());
  const auto contact = lookUp();
  if (!contact || name.isEmpty()) return;
  contact->setName(name.toStdString());
  try {
    messenger_->context.save();
  } catch (const std::exception&) {
    // The new name stays in memory; the next save writes it.
  }
}

void ChatViewModel::chooseTimer(int index) {
  Q_ASSERT(QThread::currentThread() == thread());
  const auto& choices = timerChoices;
  const auto contact = lookUp();
  // The negative test comes before the conversion to an unsigned type, which would turn -1 into a
  // huge index. With 4 choices, 0 to 3 pass and 4 is refused.
  if (!contact || index < 0 || static_cast<std::size_t>(index) >= choices.size()) return;
  const std::int64_t seconds = choices[static_cast<std::size_t>(index)].seconds;
  try {
    // The messenger takes "off" as an absent value, not as zero seconds.
    messenger_->setDisappearingTimer(seconds == 0 ? std::nullopt : std::optional(seconds), contact);
  } catch (const std::exception& failure) {
    setError(tr("Couldn't change disappearing messages"), errorText(failure));
  }
  // The menu reads the choice back from the contact: a failed change shows the old one again.
  emit changed();
}

void ChatViewModel::toggleBlock() {
  Q_ASSERT(QThread::currentThread() == thread());
  const auto contact = lookUp();
  if (!contact) return;
  // Asks the contact itself rather than the snapshot, so the action follows its present state even
  // if the screen has not caught up.
  if (contact->state() == Contact::State::blocked) {
    messenger_->unblockContact(contact);
    return;
  }
  blockContact(*messenger_, contact);
}

void ChatViewModel::deleteChat() {
  Q_ASSERT(QThread::currentThread() == thread());
  if (const auto contact = lookUp()) messenger_->endChat(contact);
}

void ChatViewModel::showSendError(const QString& text) {
  // Sending relies on the title being "Couldn't send"; a shown alert keeps its title.
  setError(errorTitle_, text);
}

// Resetting the title matters as much as clearing the text: showSendError() reuses the current
// title, so a later send failure would otherwise appear under the one left by chooseTimer().
void ChatViewModel::dismissError() { setError(couldNotSend(), QString()); }

void ChatViewModel::refreshNow() {
  const QDateTime now = wallDateTime(clock_->now());
  // An unchanged time emits nothing, which spares the time stamps a needless update.
  if (now == now_) return;
  now_ = now;
  emit nowChanged();
}

void ChatViewModel::setApplicationActive(bool active) {
  if (active == active_) return;
  active_ = active;
  // Called for both directions; when the application has just become inactive, markRead() returns
  // at once.
  markRead();
}

void ChatViewModel::setError(const QString& title, const QString& text) {
  // Title and text are compared as a pair, so the same text under a new title is still announced,
  // while repeating the alert already shown is not.
  if (title == errorTitle_ && text == error_) return;
  errorTitle_ = title;
  error_ = text;
  emit errorChanged();
}

std::shared_ptr<Contact> ChatViewModel::lookUp() const {
  return contactById(messenger_, contactId_);
}

void ChatViewModel::markRead() {
  // A chat read while the app is in the background would clear a notification nobody saw.
  if (!active_) return;
  if (const auto contact = lookUp()) messenger_->markRead(contact);
}

// Reads the contact through the watcher whose callback is this same method, so each run also
// renews what is watched. A missing contact yields the empty snapshot, which the screen sees as a
// chat that no longer exists.
void ChatViewModel::refresh() {
  const auto contact = lookUp();
  const Shown next = watcher_->track([&] {
    Shown shown;
    if (!contact) return shown;
    shown.exists = true;
    shown.name = QString::fromStdString(contact->name());
    shown.state = static_cast<int>(contact->state());
    shown.canSend = contact->canSend();
    shown.hasSafetyCode = contact->safetyCode().has_value();
    shown.verified = contact->isVerified();
    shown.timer = contact->disappearAfter();
    shown.messages = contact->messages().size();
    shown.hasLastMessage = shown.messages > 0;
    return shown;
  });
  if (next == shown_) return;
  // Worked out before shown_ is overwritten. Both snapshots must exist, so opening a chat or
  // losing it does not count as a change in the number of messages.
  const bool countChanged = shown_.exists && next.exists && next.messages != shown_.messages;
  // Stored before any signal goes out, so handlers that read the properties, or lead back into
  // refresh(), find the new values.
  shown_ = next;
  emit changed();
  if (countChanged) {
    markRead();
    // Going from 4 messages to 5 marks the chat read and scrolls; going from 1 to 0 marks it read
    // but has nothing to scroll to.
    if (shown_.hasLastMessage) {
      const auto last = contact ? contact->lastMessage() : nullptr;
      emit scrollToNewest(last && last->outgoing());
    }
  }
}

}  // namespace ruvo
