/*
 * Holds the message being written and sends text, files and clipboard contents to one contact.
 * refresh() derives the placeholder and the permission to send from the contact, and the draft
 * adds the condition for the send button. Text and pasted images go straight to the messenger and
 * report failures at once. Picked, dropped and copied files pass through a shared queue that
 * outlives the screen; its failures are collected per chat, once this composer is on screen.
 */
#include "ui/conversation/ComposerModel.hpp"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QMimeData>
#include <QThread>
#include <QUuid>
#include <exception>
#include <optional>
#include <span>

#include "messenger/FileAttaching.hpp"
#include "messenger/Messenger.hpp"
#include "model/Contact.hpp"
#include "model/ModelContext.hpp"
#include "ui/common/AppContext.hpp"
#include "ui/common/ModelWatcher.hpp"
#include "ui/common/SaveWatcher.hpp"
#include "ui/conversation/ContactById.hpp"
#include "ui/conversation/ErrorText.hpp"
#include "ui/conversation/PickedFileQueue.hpp"

namespace ruvo {

namespace {

// The file managers' clipboard format for copied files: a verb line, then one URL a line.
const QString kCopiedFiles = QStringLiteral("x-special/gnome-copied-files");

// Skips the verb line: "copy" followed by two URL lines gives two URLs, and a blank last line adds
// none. When the file managers' format is present, the ordinary URL list is not consulted. Either
// way, entries that are not local files are dropped at the end.
QList<QUrl> copiedFiles(const QMimeData& data) {
  QList<QUrl> urls;
  if (data.hasFormat(kCopiedFiles)) {
    const QList<QByteArray> lines = data.data(kCopiedFiles).split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
      if (!lines[i].trimmed().isEmpty()) urls << QUrl::fromEncoded(lines[i].trimmed());
    }
  } else if (data.hasUrls()) {
    urls = data.urls();
  }
  return PickedFileQueue::localFiles(urls);
}

// Takes clipboard contents; returns the image they hold (PNG, TIFF or any other image type the
// clipboard offers), or a null image.
QImage pastedImage(const QMimeData& data) {
  // Tries the formats in the order offered and passes over one that cannot be decoded, so a later
  // format can still supply the image.
  for (const QString& format : data.formats()) {
    if (!format.startsWith(QStringLiteral("image/"))) continue;
    const QImage image = QImage::fromData(data.data(format));
    if (!image.isNull()) return image;
  }
  // Some sources offer an image object without encoded bytes that could be read above.
  if (data.hasImage()) return qvariant_cast<QImage>(data.imageData());
  return {};
}

}  // namespace

ComposerModel::ComposerModel(QObject* parent)
    : ComposerModel(AppContext::current()->messenger(), parent) {}

ComposerModel::ComposerModel(Messenger* messenger, QObject* parent)
    : QObject(parent),
      messenger_(messenger),
      watcher_(std::make_unique<ModelWatcher>(this, [this] { refresh(); })) {
  if (messenger_) {
    saves_ = std::make_unique<SaveWatcher>(messenger_->context, messenger_, this,
                                           [this](const DidSave&) { refresh(); });
  }
  // The queue is shared by all chats, so a failure is taken here when its chat id matches and left
  // in the queue otherwise.
  connect(&PickedFileQueue::shared(), &PickedFileQueue::failed, this,
          [this](const QString& chatId) {
            if (chatId == contactId_) takeFileFailure();
          });
  // Gives the placeholder its text before a contact id has been set.
  refresh();
}

ComposerModel::~ComposerModel() = default;

void ComposerModel::setContactId(const QString& id) {
  if (id == contactId_) return;
  contactId_ = id;
  emit contactIdChanged();
  refresh();
  takeFileFailureLater();
}

void ComposerModel::setOnScreen(bool onScreen) {
  if (onScreen == onScreen_) return;
  onScreen_ = onScreen;
  emit onScreenChanged();
  if (onScreen_) takeFileFailureLater();
}

// Queued, so the check runs after the setter's caller has finished and uses the contact id and
// visibility of that later moment. With this object as context, the call is dropped if the
// composer is destroyed first.
void ComposerModel::takeFileFailureLater() {
  QMetaObject::invokeMethod(
      this, [this] { takeFileFailure(); }, Qt::QueuedConnection);
}

void ComposerModel::takeFileFailure() {
  // Told by a screen on its way out, the failure would go with it.
  if (!onScreen_) return;
  const QString failure = PickedFileQueue::shared().takeFailure(contactId_);
  if (!failure.isEmpty()) emit failed(failure);
}

void ComposerModel::setDraft(const QString& draft) {
  if (draft == draft_) return;
  // Taken before the draft changes, to compare afterwards: if sending is allowed, typing "H" into
  // an empty field announces both changes, and going on to "Hi" announces the draft alone.
  const bool couldSend = sendEnabled();
  draft_ = draft;
  emit draftChanged();
  if (couldSend != sendEnabled()) emit sendEnabledChanged();
}

bool ComposerModel::sendEnabled() const { return canSend_ && !draft_.trimmed().isEmpty(); }

QString ComposerModel::attachHelp() {
  // Whole megabytes of 1048576 bytes; the integer division drops any remainder.
  return tr("Send a file (up to ") + QString::number(Messenger::largestFile / 1048576) + tr(" MB)");
}

void ComposerModel::setDropTargeted(bool targeted) {
  if (targeted == dropTargeted_) return;
  dropTargeted_ = targeted;
  emit dropChanged();
}

void ComposerModel::send() {
  Q_ASSERT(QThread::currentThread() == thread());
  const QString text = draft_;
  // Emptied before the messenger is called, which is why the text was copied first. If sending
  // throws, the copy goes back into the field exactly as typed, spaces included.
  setDraft(QString());
  const auto contact = lookUp();
  if (!contact) return;
  try {
    messenger_->sendText(text.toStdString(), contact);
  } catch (const std::exception& failure) {
    setDraft(text);
    emit failed(errorText(failure));
  }
}

void ComposerModel::sendFiles(const QList<QUrl>& urls) {
  Q_ASSERT(QThread::currentThread() == thread());
  // Nothing of this screen is kept: it may be gone when a file has been read.
  PickedFileQueue::shared().add(
      urls, contactId_,
      [messenger = messenger_, contactId = contactId_](PickedFile& file) {
        // Looked up once read: the chat may have gone meanwhile.
        if (const auto contact = contactById(messenger, contactId)) {
          messenger->sendFileData(std::move(file.data), file.name, file.type, contact);
        }
      });
}

bool ComposerModel::drop(const QList<QUrl>& urls) {
  // The highlight ends with the drop, whether the files are accepted or refused.
  setDropTargeted(false);
  // Links dragged from a browser are not files: such a drop is refused.
  if (!canSend_ || PickedFileQueue::localFiles(urls).isEmpty()) return false;
  sendFiles(urls);
  return true;
}

bool ComposerModel::paste() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  return data && pasteData(*data);
}

bool ComposerModel::pasteData(const QMimeData& data) {
  Q_ASSERT(QThread::currentThread() == thread());
  // Files are tried before images, so a copied file that also comes with picture data is sent as
  // the file itself.
  if (const QList<QUrl> files = copiedFiles(data); !files.isEmpty()) {
    sendFiles(files);
    return true;
  }
  const QImage image = pastedImage(data);
  // False tells the caller that nothing here was used, as with plain text. From the next line on
  // the contents count as an image and the answer is true.
  if (image.isNull()) return false;
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!QImageWriter(&buffer, "png").write(image)) return true;
  const auto contact = lookUp();
  if (!contact) return true;
  try {
    // The span refers to the bytes of png without copying them, so png must stay alive and
    // unchanged during the call.
    messenger_->sendFileData(std::span(reinterpret_cast<const std::uint8_t*>(png.constData()),
                                       static_cast<std::size_t>(png.size())),
                             "Pasted image.png", "image/png", contact);
  } catch (const std::exception& failure) {
    emit failed(errorText(failure));
  }
  return true;
}

std::shared_ptr<Contact> ComposerModel::lookUp() const {
  return contactById(messenger_, contactId_);
}

void ComposerModel::refresh() {
  const auto contact = lookUp();
  struct Shown {
    QString placeholder;
    bool canSend = false;
  };
  const Shown next = watcher_->track([&] {
    // "Message" serves a missing contact and the states not named in the switch; a missing contact
    // also leaves sending off.
    Shown shown{tr("Message"), false};
    if (!contact) return shown;
    shown.canSend = contact->canSend();
    switch (contact->state()) {
      case Contact::State::connecting:
        shown.placeholder =
            tr("Waiting for ") + QString::fromStdString(contact->name()) + tr(" to come online…");
        break;
      case Contact::State::blocked:
        shown.placeholder = tr("You blocked this contact");
        break;
      case Contact::State::ended:
        shown.placeholder = tr("This chat has ended");
        break;
      default:
        break;
    }
    return shown;
  });
  if (next.placeholder == placeholder_ && next.canSend == canSend_) return;
  // Both values depend on fields replaced below, so they are read before and after. If canSend_
  // turns false while the draft is "Hi", sendEnabled() goes from true to false and is announced;
  // with an empty draft it was false already and stays silent.
  const bool couldSend = sendEnabled();
  const bool highlighted = dropHighlight();
  placeholder_ = next.placeholder;
  canSend_ = next.canSend;
  emit changed();
  if (couldSend != sendEnabled()) emit sendEnabledChanged();
  if (highlighted != dropHighlight()) emit dropChanged();
}

}  // namespace ruvo
