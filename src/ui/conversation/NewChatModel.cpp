/*
 * Holds the input of the new-chat sheet and runs its two actions against the messenger. create()
 * makes an invitation, fills the card's values and then watches saves until the contact is
 * connected; connectInvite() accepts an entered link and asks the sheet to close. Links reach the
 * same field by typing, prefill() or acceptScannedCode(). Failures are caught here and become the
 * error text, so they do not travel on into QML.
 */
#include "ui/conversation/NewChatModel.hpp"

#include <QCoreApplication>
#include <QThread>
#include <QVariantMap>
#include <exception>

#include "crypto/CryptoError.hpp"
#include "model/Contact.hpp"
#include "platform/crypto/PlatformCrypto.hpp"
#include "protocol/Invitation.hpp"
#include "ui/common/AppContext.hpp"
#include "ui/common/Router.hpp"
#include "ui/conversation/ErrorText.hpp"

namespace ruvo {

namespace {

void assertMainThread(const QObject& object) {
  // The check exists only in builds with Qt's assertions on; elsewhere keeping to the object's
  // thread is up to the caller.
  Q_ASSERT_X(QThread::currentThread() == object.thread(), "NewChatModel",
             "used off the main thread");
}

}  // namespace

NewChatModel::NewChatModel(QObject* parent)
    : NewChatModel(AppContext::current()->messenger(), parent) {}

NewChatModel::NewChatModel(Messenger* messenger, QObject* parent)
    : QObject(parent), messenger_(messenger) {}

void NewChatModel::setMode(Mode mode) {
  if (mode == mode_) return;
  mode_ = mode;
  emit modeChanged();
}

void NewChatModel::setInitialLink(const QString& link) {
  if (link == initialLink_) return;
  initialLink_ = link;
  emit initialLinkChanged();
}

void NewChatModel::setLabel(const QString& label) {
  if (label == label_) return;
  label_ = label;
  emit labelChanged();
}

void NewChatModel::setLink(const QString& link) {
  if (link == link_) return;
  link_ = link;
  emit linkChanged();
}

void NewChatModel::setLifetime(double seconds) {
  if (seconds == lifetime_) return;
  lifetime_ = seconds;
  emit lifetimeChanged();
}

QVariantList NewChatModel::lifetimeChoices() {
  QVariantList choices;
  for (const Lifetime& choice : lifetimes) {
    // The labels are stored untranslated and looked up at each call. The context must stay the one
    // they were marked with in the header, or the lookup finds no translation.
    choices.append(QVariantMap{
        {QStringLiteral("seconds"), choice.seconds},
        {QStringLiteral("label"), QCoreApplication::translate("NewChatModel", choice.label)}});
  }
  return choices;
}

QString NewChatModel::invalidLinkText() {
  return tr("That doesn't look like a valid invite link.");
}

QString NewChatModel::expiredText() { return tr("This invite has expired. Ask for a new one."); }

void NewChatModel::prefill() {
  // Goes through the setter, so connectEnabled is announced along with the link. An empty initial
  // link leaves the field alone.
  if (mode_ == Mode::Accept && !initialLink_.isEmpty()) setLink(initialLink_);
}

void NewChatModel::create() {
  assertMainThread(*this);
  if (!messenger_) return;
  std::shared_ptr<Contact> contact;
  try {
    contact = messenger_->createInvitation(label_.toStdString(), lifetime_);
  } catch (const std::exception& failure) {
    // Leaves before any card value is touched, so a failure changes nothing but the error.
    setError(errorText(failure));
    return;
  }
  if (const auto link = contact->invitationLink()) createdLink_ = QString::fromStdString(*link);
  if (const auto expiry = contact->inviteExpiresAt()) {
    createdExpiry_ =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(secondsSince1970(*expiry) * 1000.0));
  }
  // followCreated() finds the contact by this id, so it is set before the watcher can report a
  // save.
  createdId_ = contact->id();
  createdWatcher_ = std::make_unique<SaveWatcher>(messenger_->context, messenger_.data(), this,
                                                  [this](const DidSave&) { followCreated(); });
  emit createdChanged();
  emit contactCreated(idText(contact->id()));
}

void NewChatModel::followCreated() {
  // A filled text means the connection was already reported, so it is announced only once.
  if (!messenger_ || !connectedText_.isEmpty()) return;
  const auto contact = messenger_->context.fetchUnique<Contact>(createdId_);
  // Saves of any kind lead here, so most calls may end at this line: the contact is still waiting
  // or can no longer be found.
  if (!contact || contact->state() != Contact::State::connected) return;
  // The invitation is used up: its card would offer a link that no longer works.
  connectedText_ = tr("%1 connected. You can close this and start chatting.")
                       .arg(QString::fromStdString(contact->name()));
  createdWatcher_.reset();
  emit createdChanged();
}

void NewChatModel::connectInvite() {
  assertMainThread(*this);
  if (!messenger_) return;
  std::shared_ptr<Contact> contact;
  // Handlers are tried from top to bottom, so the general one stays last; placed earlier, it would
  // take any of the special errors that derive from it.
  try {
    contact = messenger_->acceptInvitation(link_.toStdString(), label_.toStdString());
  } catch (const CryptoError& failure) {
    // The crypto core's errors carry no text of their own: all but expiry mean the link is not
    // one that can be used.
    setError(failure.errorCase() == CryptoError::Case::invitationExpired ? expiredText()
                                                                         : invalidLinkText());
    return;
  } catch (const platform::PlatformCryptoError&) {
    // A key of the link that the crypto library refuses: a link that cannot be used either.
    setError(invalidLinkText());
    return;
  } catch (const std::exception& failure) {
    // The messenger's own refusals (own invitation, accepted before) and the vault's errors
    // carry the text to show.
    setError(errorText(failure));
    return;
  }
  // The contact is announced before the request to close, so a listener has its id while the sheet
  // is still open.
  emit contactCreated(idText(contact->id()));
  emit closeRequested();
}

bool NewChatModel::acceptScannedCode(const QString& text) {
  assertMainThread(*this);
  try {
    // Parsed only to see whether it throws; the result is dropped, and connectInvite() later hands
    // over the text itself.
    Invitation::fromEnteredLink(text.toStdString());
  } catch (const std::exception&) {
    return false;
  }
  setLink(text);
  return true;
}

void NewChatModel::setError(const QString& error) {
  // The same failure twice in a row sends no second signal.
  if (error == error_) return;
  error_ = error;
  emit errorChanged();
}

}  // namespace ruvo
