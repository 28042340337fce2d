/*
 * Turns a contact's or group member's messages into a list the user ticks, then into a mail handed
 * to the opener. The ids set from outside are resolved by `lookUp` each time they are needed;
 * `refresh` condenses the outcome into the snapshot `shown_`, which the texts and rows are served
 * from. The ticks live apart from it in `included_`, keyed by message id. `writeReport` looks the
 * subject up once more, composes the mail, blocks if asked and leaves the ending to
 * `awaitMailApp`, which either finishes or raises the mail alert.
 */
#include "ui/conversation/ReportModel.hpp"

#include <QCoroFuture>
#include <QThread>
#include <algorithm>

#include "groups/GroupLookups.hpp"
#include "messenger/Messenger.hpp"
#include "model/ChatGroup.hpp"
#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"
#include "model/ModelContext.hpp"
#include "platform/system/UrlOpener.hpp"
#include "store/DataStore.hpp"
#include "ui/common/AppContext.hpp"
#include "ui/common/DialogService.hpp"
#include "ui/common/LocaleFormat.hpp"
#include "ui/common/ModelWatcher.hpp"
#include "ui/common/SaveWatcher.hpp"
#include "ui/conversation/AbuseReport.hpp"
#include "ui/conversation/ContactById.hpp"

namespace ruvo {

ReportModel::ReportModel(QObject* parent)
    : ReportModel(AppContext::current()->messenger(), &platform::UrlOpener::openLink,
                  AppContext::current()->dialogs(), parent) {}

// Two sources lead to `refresh`: the watcher, for the model data read during the last refresh, and
// the save watcher, for saves in the messenger's context. Without a messenger there is nothing to
// follow, and `lookUp` finds no subject.
ReportModel::ReportModel(Messenger* messenger, Opener opener, DialogService* dialogs,
                         QObject* parent)
    : QAbstractListModel(parent),
      messenger_(messenger),
      opener_(std::move(opener)),
      dialogs_(dialogs),
      format_(std::make_unique<LocaleFormat>()),
      watcher_(std::make_unique<ModelWatcher>(this, [this] { refresh(); })) {
  if (messenger_) {
    saves_ = std::make_unique<SaveWatcher>(messenger_->context, messenger_, this,
                                           [this](const DidSave&) { refresh(); });
  }
}

// Defined here, where the types held by `unique_ptr` are complete, as their deletion requires.
ReportModel::~ReportModel() = default;

QString ReportModel::reportAddress() { return QStringLiteral(RUVO_REPORT_ADDRESS); }

// The ids arrive one at a time and each refreshes at once, so a half-set subject is normal: a
// group id without a member id finds nobody until the member id follows.
void ReportModel::setContactId(const QString& id) {
  if (id == contactId_) return;
  contactId_ = id;
  emit subjectChanged();
  refresh();
}

void ReportModel::setGroupId(const QString& id) {
  if (id == groupId_) return;
  groupId_ = id;
  emit subjectChanged();
  refresh();
}

void ReportModel::setMemberId(const QString& id) {
  if (id == memberId_) return;
  memberId_ = id;
  emit subjectChanged();
  refresh();
}

void ReportModel::setMemberName(const QString& name) {
  if (name == memberName_) return;
  memberName_ = name;
  emit subjectChanged();
  refresh();
}

QString ReportModel::title() const { return tr("Report ") + shown_.name; }

QString ReportModel::explanation() {
  return tr("Ruvo has no servers and nobody else can read your chats, so a report is an email to "
            "the developer. Only what you tick below goes in it, and nothing is sent until you "
            "press Send in your mail app.");
}

QString ReportModel::noMessagesText() const {
  return shown_.name + tr(" hasn't sent you any messages.");
}

void ReportModel::setNote(const QString& note) {
  if (note == note_) return;
  note_ = note;
  emit noteChanged();
}

void ReportModel::setAlsoBlock(bool block) {
  if (block == alsoBlock_) return;
  alsoBlock_ = block;
  emit alsoBlockChanged();
}

QString ReportModel::alsoBlockText() const { return tr("Also block ") + shown_.name; }

QString ReportModel::mailAlertTitle() { return tr("No mail app found"); }

QString ReportModel::mailAlertText() {
  return tr("Set up a mail app, or email ") + reportAddress() + tr(" yourself.");
}

int ReportModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(shown_.rows.size());
}

QVariant ReportModel::data(const QModelIndex& index, int role) const {
  // Refuses invalid, foreign or out-of-range indexes, so the row access below needs no check of
  // its own.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
    return {};
  }
  const Row& row = shown_.rows[static_cast<std::size_t>(index.row())];
  switch (role) {
    case IdRole:
      // `setIncluded` gets this text back and parses it to the same id; parsing depends on neither
      // the case nor the missing braces.
      return row.id.toString(QUuid::WithoutBraces).toUpper();
    case QuoteRole:
    case Qt::DisplayRole:
      return row.quote;
    case DateTextRole:
      return format_->dateWithSkeleton(row.date, QStringLiteral("yMMMdjmm"));
    case IncludedRole:
      return included_.contains(row.id);
    default:
      return {};
  }
}

QHash<int, QByteArray> ReportModel::roleNames() const {
  return {{IdRole, "messageId"},
          {QuoteRole, "quote"},
          {DateTextRole, "dateText"},
          {IncludedRole, "included"}};
}

void ReportModel::setIncluded(const QString& messageId, bool included) {
  const QUuid id = QUuid::fromString(messageId);
  // A text that is no id parses to null and is ignored, as is a tick that is already as asked.
  if (id.isNull() || included_.contains(id) == included) return;
  if (included) {
    included_.insert(id);
  } else {
    included_.remove(id);
  }
  const auto found = std::find_if(shown_.rows.begin(), shown_.rows.end(),
                                  [&](const Row& row) { return row.id == id; });
  // The tick is kept even when no row has this id; only the row's change signal is left out.
  if (found == shown_.rows.end()) return;
  const QModelIndex changedRow = index(static_cast<int>(found - shown_.rows.begin()));
  emit dataChanged(changedRow, changedRow, {IncludedRole});
}

void ReportModel::writeReport() {
  Q_ASSERT(QThread::currentThread() == thread());
  // Stays set until the opener answers, so a second press can't block again or open a second mail.
  if (writing_) return;
  // Looked up now rather than taken from `shown_`, which holds only display texts, while the
  // report and the blocking need the message, contact and group objects.
  const Subject subject = lookUp();
  // The subject can disappear while the sheet is open; there is nothing left to report, so the
  // sheet is told to end.
  if (!subject) {
    emit finished();
    return;
  }
  // The report is made from what the messages are now, before anything is blocked.
  const AbuseReport report =
      AbuseReport::make(subject.name, subject.messages, included_, note_,
                        QString::fromStdString(appVersionString()));
  if (alsoBlock_ && !subject.blocked) {
    if (subject.group) {
      messenger_->blockGroupMember(subject.member, subject.group);
    } else {
      blockContact(*messenger_, subject.contact);
    }
  }
  setWriting(true);
  // The weak pointers are passed as arguments, which the coroutine keeps in its own frame; nothing
  // after its wait relies on this model still existing.
  awaitMailApp(this, dialogs_, opener_(report.mailURL(reportAddress())));
}

QCoro::Task<> ReportModel::awaitMailApp(QPointer<ReportModel> self,
                                        QPointer<DialogService> dialogs,
                                        QFuture<QString> opening) {
  // An empty text means that the mail was opened. This model or the dialog service may be
  // destroyed during the wait, so each is tested before use afterwards.
  const QString problem = co_await opening;
  if (self) {
    self->setWriting(false);
    if (problem.isEmpty()) {
      emit self->finished();
    } else {
      // `finished` is held back here: the alert is shown first, and `dismissMailAlert` sends the
      // signal.
      self->setCouldNotOpenMail(true);
    }
    co_return;
  }
  // The sheet went meanwhile (the app locked, say): the failure is still told.
  if (!problem.isEmpty() && dialogs) {
    DialogService::Alert alert;
    alert.title = mailAlertTitle();
    alert.text = mailAlertText();
    alert.buttons = {tr("OK")};
    dialogs->alert(alert, [](std::optional<int>) {});
  }
}

void ReportModel::dismissMailAlert() {
  setCouldNotOpenMail(false);
  emit finished();
}

// A group id takes precedence over a contact id. Each early return leaves both `group` and
// `contact` unset, which is how callers see that nobody was found.
ReportModel::Subject ReportModel::lookUp() const {
  Subject subject;
  if (!messenger_) return subject;
  if (!groupId_.isEmpty()) {
    const QUuid group = QUuid::fromString(groupId_);
    subject.member = QUuid::fromString(memberId_);
    if (group.isNull() || subject.member.isNull()) return subject;
    subject.group = groupWithID(messenger_->context, group);
    if (!subject.group) return subject;
    subject.name = AbuseReport::memberName(memberName_, QString::fromStdString(subject.group->name()));
    for (const auto& message : subject.group->messages()) {
      // A group holds everyone's messages, so those of other senders are left out here.
      if (message->senderID() == subject.member) subject.messages.push_back(message);
    }
    const auto& blocked = subject.group->blockedMembers();
    subject.blocked = std::find(blocked.begin(), blocked.end(), subject.member) != blocked.end();
    return subject;
  }
  subject.contact = contactById(messenger_, contactId_);
  if (!subject.contact) return subject;
  subject.name = QString::fromStdString(subject.contact->name());
  subject.messages = subject.contact->messages();
  subject.blocked = subject.contact->state() == Contact::State::blocked;
  return subject;
}

void ReportModel::refresh() {
  // All model reads happen inside the tracked call, so that a later change to what was read brings
  // another refresh. A subject that isn't found gives a default snapshot, which empties the list.
  Shown next = watcher_->track([&] {
    Shown shown;
    const Subject subject = lookUp();
    if (!subject) return shown;
    shown.exists = true;
    // The sheet names a member by their own name; the report adds the group.
    shown.name = subject.group ? memberName_ : subject.name;
    shown.blocked = subject.blocked;
    for (const auto& message : AbuseReport::reportableMessages(subject.messages)) {
      shown.rows.push_back({message->id(), AbuseReport::quoteText(*message), message->date()});
    }
    return shown;
  });
  // Refreshes can come often, for instance on saves that have nothing to do with this subject; an
  // equal snapshot ends here without a signal.
  if (next == shown_) return;
  // The list is reset only when its rows differ, since a reset makes views rebuild and lose their
  // position. If only `blocked` or the name changed, `changed` alone is sent. Ticks survive a
  // reset, as `included_` isn't touched.
  const bool rowsChanged = next.rows != shown_.rows;
  // Must come before `shown_` is replaced: views may still ask for the old rows until the reset
  // has begun.
  if (rowsChanged) beginResetModel();
  shown_ = std::move(next);
  if (rowsChanged) endResetModel();
  emit changed();
}

void ReportModel::setWriting(bool writing) {
  if (writing == writing_) return;
  writing_ = writing;
  emit writingChanged();
}

void ReportModel::setCouldNotOpenMail(bool shown) {
  if (shown == couldNotOpenMail_) return;
  couldNotOpenMail_ = shown;
  emit couldNotOpenMailChanged();
}

}  // namespace ruvo
