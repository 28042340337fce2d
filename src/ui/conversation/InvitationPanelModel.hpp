#pragma once

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <memory>

#include "messenger/Messenger.hpp"
#include "ui/common/Router.hpp"

namespace ruvo {

class Contact;

// What the chat screen shows in place of the conversation while the contact is an invitation:
// the invite card again with a way to cancel it, the note that it expired with a way to remove
// it, or that the invite is unavailable (its link cannot be opened, or the contact is gone). The
// contact is looked up by id at every read and action; the panel follows changes of the contact
// by itself. Main thread only.
class InvitationPanelModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString contactId READ contactId WRITE setContactId NOTIFY contactIdChanged)
  Q_PROPERTY(Mode mode READ mode NOTIFY changed)
  Q_PROPERTY(QString link READ link NOTIFY changed)
  // An invalid date when the invitation has no expiry.
  Q_PROPERTY(QDateTime expiresAt READ expiresAt NOTIFY changed)
  // The expired view's description, with the contact's name; empty in the other modes.
  Q_PROPERTY(QString expiredDescription READ expiredDescription NOTIFY changed)
  Q_PROPERTY(
      bool confirmCancel READ confirmCancel WRITE setConfirmCancel NOTIFY confirmCancelChanged)

 public:
  // Capitalised: QML reaches enum values only by upper-case names.
  enum class Mode { Card, Expired, Unavailable };
  Q_ENUM(Mode)

  // Takes the messenger and the router of the app's context.
  explicit InvitationPanelModel(QObject* parent = nullptr);
  // Takes the messenger (may be null: nothing to show) and the router, which outlive the panel.
  InvitationPanelModel(Messenger* messenger, Router& router, QObject* parent = nullptr);
  ~InvitationPanelModel() override;

  const QString& contactId() const noexcept { return contactId_; }
  void setContactId(const QString& id);
  Mode mode() const noexcept { return shown_.mode; }
  const QString& link() const noexcept { return shown_.link; }
  const QDateTime& expiresAt() const noexcept { return shown_.expiresAt; }
  QString expiredDescription() const;
  bool confirmCancel() const noexcept { return confirmCancel_; }
  void setConfirmCancel(bool confirm);

  // Takes nothing; clears the selected chat, then deletes the contact with its invitation (the
  // messenger leaves a contact that is no longer invited or expired).
  Q_INVOKABLE void removeInvite();

 signals:
  void contactIdChanged();
  void changed();
  void confirmCancelChanged();

 private:
  struct Shown {
    Mode mode = Mode::Unavailable;
    QString link;
    QDateTime expiresAt;
    QString name;  // read in the expired mode only
    bool operator==(const Shown&) const = default;
  };

  std::shared_ptr<Contact> lookUp() const;
  // Reads the contact again and watches the fields it read; a change re-reads on a queued call.
  void refresh();
  void scheduleRefresh();

  QPointer<Messenger> messenger_;
  Router* router_;
  QString contactId_;
  Shown shown_;
  bool confirmCancel_ = false;
  bool refreshQueued_ = false;
  std::uint64_t watch_ = 0;  // the current observation; older ones are ignored
  std::uint64_t didSaveToken_ = 0;
};

}  // namespace ruvo
