/*
 * Keeps a snapshot of one contact's invitation and renews it when the contact may have changed.
 * refresh looks the contact up, fills a new Shown and emits changed only if it differs from the
 * last. The did-save observer and the tracking of the fields read both go through scheduleRefresh,
 * which merges their requests into one queued call.
 */
#include "ui/conversation/InvitationPanelModel.hpp"

#include <QThread>
#include <QUuid>

#include "model/Contact.hpp"
#include "model/Observation.hpp"
#include "ui/common/AppContext.hpp"

namespace ruvo {

InvitationPanelModel::InvitationPanelModel(QObject* parent)
    : InvitationPanelModel(AppContext::current()->messenger(), *AppContext::current()->router(),
                           parent) {}

InvitationPanelModel::InvitationPanelModel(Messenger* messenger, Router& router, QObject* parent)
    : QObject(parent), messenger_(messenger), router_(&router) {
  // Deletions and changes saved by the messenger; the observation covers the rest.
  if (messenger_) {
    didSaveToken_ =
        messenger_->context.addDidSaveObserver([this](const DidSave&) { scheduleRefresh(); });
  }
}

InvitationPanelModel::~InvitationPanelModel() {
  // The observer captured a bare this, so it must be removed before the object goes. The guarded
  // pointer is null if the messenger went first.
  if (messenger_) messenger_->context.removeDidSaveObserver(didSaveToken_);
}

void InvitationPanelModel::setContactId(const QString& id) {
  if (id == contactId_) return;
  contactId_ = id;
  emit contactIdChanged();
  // Called directly, not queued, so mode and link already fit the new id when the setter returns.
  refresh();
}

QString InvitationPanelModel::expiredDescription() const {
  if (shown_.mode != Mode::Expired) return {};
  return tr("Nobody used this invite in time, and its keys have been destroyed. Create a new one "
            "to connect with %1.")
      .arg(shown_.name);
}

void InvitationPanelModel::setConfirmCancel(bool confirm) {
  if (confirm == confirmCancel_) return;
  confirmCancel_ = confirm;
  emit confirmCancelChanged();
}

void InvitationPanelModel::removeInvite() {
  Q_ASSERT(QThread::currentThread() == thread());
  // Taken first: clearing the selection may end this panel.
  const std::shared_ptr<Contact> contact = lookUp();
  // A local copy, because messenger_ cannot be read any more if the next call destroys this panel.
  QPointer<Messenger> messenger = messenger_;
  router_->setSelectedContact(std::nullopt);
  if (contact && messenger) messenger->deleteContact(contact);
}

std::shared_ptr<Contact> InvitationPanelModel::lookUp() const {
  // Text that is not a UUID parses to a null one, so it counts as no contact and refresh shows
  // Unavailable.
  const QUuid id(contactId_);
  if (!messenger_ || id.isNull()) return nullptr;
  return messenger_->context.fetchUnique<Contact>(id);
}

void InvitationPanelModel::refresh() {
  // Cleared before reading, so that a change arriving from here on can queue another refresh.
  refreshQueued_ = false;
  Shown next;
  // Numbers this observation: a callback holding 4 does nothing once a later refresh has raised
  // watch_ to 5.
  const std::uint64_t watch = ++watch_;
  if (const std::shared_ptr<Contact> contact = lookUp()) {
    QPointer<InvitationPanelModel> self(this);
    withObservationTracking(
        [&] {
          // Tested before the link, so an expired contact gets no card even if it still has a
          // link.
          if (contact->state() == Contact::State::expired) {
            next.mode = Mode::Expired;
            next.name = QString::fromStdString(contact->name());
          } else if (const auto link = contact->invitationLink()) {
            next.mode = Mode::Card;
            next.link = QString::fromStdString(*link);
            if (const auto expiry = contact->inviteExpiresAt()) {
              next.expiresAt = QDateTime::fromMSecsSinceEpoch(
                  static_cast<qint64>(secondsSince1970(*expiry) * 1000.0));
            }
          }
        },
        [self, watch] {
          if (self && self->watch_ == watch) self->scheduleRefresh();
        });
  }
  if (next == shown_) return;
  shown_ = std::move(next);
  emit changed();
}

void InvitationPanelModel::scheduleRefresh() {
  if (refreshQueued_) return;
  refreshQueued_ = true;
  // Queued on this object, so Qt drops the call if the panel is destroyed first.
  QMetaObject::invokeMethod(this, &InvitationPanelModel::refresh, Qt::QueuedConnection);
}

}  // namespace ruvo
