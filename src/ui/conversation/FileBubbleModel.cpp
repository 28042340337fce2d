/*
 * Keeps a snapshot of one file message for its bubble and runs the slow work on its file away from
 * the GUI thread. Changes of the ids, saves, tracked model fields and transfer progress all lead
 * to refresh(), which rebuilds the snapshot, announces it only when it differs and may start a
 * thumbnail. Opening and saving look the message up, copy its id and file record into a worker,
 * and come back through whenReady() to the owner's thread, where the result becomes a preview, a
 * hand-over to another program or a problem text. Workers therefore touch neither the bubble nor
 * the message.
 */
#include "ui/conversation/FileBubbleModel.hpp"

#include <QFutureWatcher>
#include <QIcon>
#include <QImageReader>
#include <QMimeDatabase>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "files/FileCrypto.hpp"
#include "files/FileTransfer.hpp"
#include "files/FileTypes.hpp"
#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"
#include "model/ModelStates.hpp"
#include "platform/crypto/PlatformCrypto.hpp"
#include "platform/system/UrlOpener.hpp"
#include "store/AtomicFile.hpp"
#include "ui/common/AppContext.hpp"
#include "ui/common/LocaleFormat.hpp"
#include "ui/common/ModelWatcher.hpp"
#include "ui/common/SaveWatcher.hpp"
#include "ui/conversation/FileThumbnails.hpp"

namespace ruvo {

namespace {

using FileState = ChatMessage::FileState;

// Takes the object whose thread runs `done`, a future and what to do with its result; nothing
// runs once the owner is gone.
template <typename T, typename Done>
void whenReady(QObject* owner, QFuture<T> future, Done done) {
  // The owner is the watcher's parent, so deleting the owner deletes the watcher and drops the
  // result. The worker itself is not stopped by that and runs to its end.
  auto* watcher = new QFutureWatcher<T>(owner);
  QObject::connect(watcher, &QFutureWatcherBase::finished, owner,
                   [watcher, done = std::move(done)]() mutable {
                     done(watcher->result());
                     // This runs inside the watcher's own signal, so deletion has to wait for the
                     // event loop.
                     watcher->deleteLater();
                   });
  // The future is set after connecting, so that one which finishes at once is still reported.
  watcher->setFuture(std::move(future));
}

// The byte counts of every bubble: one formatter for the GUI thread (making one loads the
// locale's data).
QString byteCount(std::int64_t bytes) {
  static const LocaleFormat format;
  return format.byteCount(bytes);
}

// A running transfer's fraction takes precedence over the stored state. Without a file record the
// size counts as 0, and without a state the line is the size alone.
QString statusLineOf(const ChatMessage& message, const std::optional<FileAttachment>& file,
                     std::optional<double> fraction) {
  const std::int64_t size = file ? file->size : 0;
  const QString total = byteCount(size);
  const QString separator = QStringLiteral(" · ");
  if (fraction) {
    // Rounding down keeps the shown amount from running ahead of the transfer: 1001 bytes at 0.5
    // give 500.
    const auto done = static_cast<std::int64_t>(std::floor(static_cast<double>(size) * *fraction));
    return byteCount(done) + FileBubbleModel::tr(" of ") + total + separator +
           (message.outgoing() ? FileBubbleModel::tr("Uploading…")
                               : FileBubbleModel::tr("Downloading…"));
  }
  const std::optional<FileState> state = message.fileState();
  if (!state) return total;
  switch (*state) {
    case FileState::uploading:
      return total + separator + FileBubbleModel::tr("Encrypting and uploading…");
    case FileState::sent:
      return total + separator + FileBubbleModel::tr("Sent encrypted");
    case FileState::waiting:
      return total + separator + FileBubbleModel::tr("Not downloaded yet");
    case FileState::downloading:
      return total + separator + FileBubbleModel::tr("Downloading…");
    case FileState::failed:
      return total + separator +
             (message.outgoing()
                  ? FileBubbleModel::tr("Upload stopped; Retry continues where it left off")
                  : FileBubbleModel::tr("Download stopped; Retry continues where it left off"));
    case FileState::available:
      return total;
  }
  return total;
}

// Maps the stored state to the one action offered. A message without a state gets Open, but open()
// still checks canOpen by itself, so this result alone does not let a file be opened.
FileBubbleModel::Action actionOf(std::optional<FileState> state) {
  using Action = FileBubbleModel::Action;
  if (!state) return Action::Open;
  switch (*state) {
    case FileState::uploading:
    case FileState::downloading:
      return Action::None;
    case FileState::waiting:
      return Action::Download;
    case FileState::failed:
      return Action::Retry;
    case FileState::sent:
    case FileState::available:
      return Action::Open;
  }
  return Action::Open;
}

// Takes a type in either form; returns the theme's icon for it, its generic one, or a page.
QString iconFor(const std::string& type) {
  const QMimeType mime =
      QMimeDatabase().mimeTypeForName(QString::fromStdString(FileTypes::mimeNameOf(type)));
  // The specific icon is tried before the generic one, and a name counts only if the current theme
  // has it, so the bubble is not left with an icon that cannot be drawn.
  for (const QString& name : {mime.iconName(), mime.genericIconName()}) {
    if (!name.isEmpty() && QIcon::hasThemeIcon(name)) return name;
  }
  return QStringLiteral("text-x-generic");
}

// What decrypting a copy for opening gave: its path, and the text of plain text.
struct OpenedCopy {
  QString path;
  std::optional<QString> text;
  // Starts as true and is cleared only after the last step that can throw, so an exception at any
  // point leaves the copy marked as failed.
  bool failed = true;
};

// Runs on a worker and catches the standard exceptions, reporting them through `failed` instead of
// passing them on through the future.
OpenedCopy openCopy(const QUuid& id, const FileAttachment& file) {
  OpenedCopy copy;
  try {
    const std::filesystem::path path = FileTransfer::openCopy(id, file);
    copy.path = QString::fromStdString(path.string());
    if (FileTypes::isPlainText(file.type)) {
      std::ifstream in(path, std::ios::binary);
      // The buffer is the smaller of the recorded size and the preview limit: for 3,000,000 bytes
      // only the first 1,048,576 are read. Such a cut can fall inside a UTF-8 character, which
      // fromUtf8 then shows as a replacement character.
      std::string bytes(
          static_cast<std::size_t>(std::min(file.size, FileBubbleModel::previewTextLimit)), '\0');
      in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      // The copy may hold fewer bytes than the record says; shrinking to what was read keeps the
      // zero filling out of the preview.
      bytes.resize(static_cast<std::size_t>(in.gcount()));
      copy.text = QString::fromUtf8(bytes);
    }
    copy.failed = false;
  } catch (const std::exception&) {
  }
  // Reached after success and failure alike, since the handler above swallows the exception. The
  // thread belongs to a pool and lives on after this job.
  platform::releaseThreadState();
  return copy;
}

// Takes a message id, its record and a path; writes the decrypted file there. Returns nothing
// when it did, else why not, in words for the user.
std::optional<QString> saveCopy(const QUuid& id, const FileAttachment& file,
                                const std::string& path) {
  // Stays empty as long as all goes well. It also links the two stages: once reading or decrypting
  // has set it, the writing below is skipped and the target path is left alone.
  std::optional<QString> reason;
  Bytes plain;
  try {
    const std::optional<Bytes> blob = readFileIfPresent(FileTransfer::blobURL(id));
    if (blob) {
      // The recorded size goes in along with the key, so the record must be the one that belongs
      // to this blob.
      plain = FileCrypto::open(*blob, platform::SymmetricKey(file.key), file.size);
    } else {
      reason = FileBubbleModel::tr("The received file is no longer on this computer.");
    }
  } catch (const std::exception&) {
    reason = FileBubbleModel::tr("The received file could not be decrypted.");
  }
  if (!reason) {
    // filesystem_error has its own handler ahead of std::exception, its base class, because only
    // it carries the system's error code. Mode 0600 gives access to the file's owner alone.
    try {
      writeFileAtomically(path, plain, 0600);
    } catch (const std::filesystem::filesystem_error& error) {
      // The system's own words: "Permission denied", "No space left on device"...
      reason = QString::fromStdString(error.code().message()) + QLatin1Char('.');
    } catch (const std::exception&) {
      reason = FileBubbleModel::tr("The file could not be written there.");
    }
  }
  // The decrypted bytes are wiped on every path to the return, also when the write failed.
  platform::secureWipe(plain.data(), plain.size());
  platform::releaseThreadState();
  return reason;
}

std::string openWithDesktop(const std::string& localPath) {
  return platform::UrlOpener::openNow(QString::fromStdString(localPath)).toStdString();
}

}  // namespace

FileBubbleModel::FileBubbleModel(QObject* parent)
    : FileBubbleModel(AppContext::current()->messenger(), *AppContext::current()->dialogs(),
                      openWithDesktop, parent) {}

FileBubbleModel::FileBubbleModel(Messenger* messenger, DialogService& dialogs,
                                 Opener opener, QObject* parent)
    : QObject(parent),
      messenger_(messenger),
      dialogs_(&dialogs),
      opener_(std::move(opener)),
      watcher_(std::make_unique<ModelWatcher>(this, [this] { refresh(); })) {
  // The decoding limit is set once per process, by the first bubble made, however many follow.
  static std::once_flag limited;
  std::call_once(limited, [] { FileThumbnails::limitDecoding(); });
  if (messenger_) {
    saves_ = std::make_unique<SaveWatcher>(messenger_->context, messenger_, this,
                                           [this](const DidSave&) { refresh(); });
    // Queued: the messenger may be half way through a change when it tells.
    connect(messenger_, &Messenger::transfersChanged, this, &FileBubbleModel::refresh,
            Qt::QueuedConnection);
  }
}

FileBubbleModel::~FileBubbleModel() = default;

// Each id setter refreshes at once. While a bubble moves to another chat, the new contact id is
// briefly paired with the old message id; lookUp() finds no match then and the bubble shows
// nothing until the second id arrives.
void FileBubbleModel::setContactId(const QString& id) {
  if (id == contactId_) return;
  contactId_ = id;
  emit idsChanged();
  refresh();
}

void FileBubbleModel::setMessageId(const QString& id) {
  if (id == messageId_) return;
  messageId_ = id;
  emit idsChanged();
  refresh();
}

QString FileBubbleModel::actionText() const {
  switch (shown_.action) {
    case Action::None:
      return {};
    case Action::Download:
      return tr("Download");
    case Action::Retry:
      return tr("Retry");
    case Action::Open:
      return tr("Open");
  }
  return {};
}

// Returns null for a malformed id, a missing message, one without a file, or one outside the given
// chat. Callers treat all of these as "gone", so null has to be handled at every call.
std::shared_ptr<ChatMessage> FileBubbleModel::lookUp() const {
  const QUuid id(messageId_);
  if (!messenger_ || id.isNull()) return nullptr;
  auto message = messenger_->messageWithID(id);
  if (!message || !message->hasFile()) return nullptr;
  if (!contactId_.isEmpty()) {
    const auto contact = message->contact();
    if (!contact || contact->id() != QUuid(contactId_)) return nullptr;
  }
  return message;
}

void FileBubbleModel::refresh() {
  const std::shared_ptr<ChatMessage> message = lookUp();
  Shown next;
  if (message) {
    // The fraction is read outside track(), because transfersChanged already brings its changes
    // here.
    const std::optional<double> fraction =
        messenger_->transfers().contains(message->id())
            ? std::optional<double>(messenger_->transfers().at(message->id()))
            : std::nullopt;
    next = watcher_->track([&] {
      Shown shown;
      const std::optional<FileAttachment> file = message->file();
      shown.exists = true;
      // Without a file record the message's body stands in for the name and the unknown type picks
      // the icon.
      shown.name = QString::fromStdString(file ? file->name : message->body());
      shown.iconName = iconFor(file ? file->type : std::string(FileTypes::unknownType));
      shown.outgoing = message->outgoing();
      shown.statusLine = statusLineOf(*message, file, fraction);
      shown.progress = fraction;
      shown.action = actionOf(message->fileState());
      // An outgoing file can be opened in any state, even during its upload; a received one only
      // once it is available.
      shown.canOpen = message->outgoing() || message->fileState() == FileState::available;
      shown.fileState = message->fileStateRaw();
      return shown;
    });
  } else {
    // With no message there is nothing left to follow, so the watcher must not keep reacting to
    // the earlier one.
    watcher_->disarm();
  }
  if (next == shown_) return;
  // Progress changes the snapshot many times during a transfer, so decoding restarts only when the
  // message appears or its stored state changes, for instance when a download becomes available.
  const bool restartThumbnail =
      next.exists && (!shown_.exists || next.fileState != shown_.fileState);
  // The snapshot must be in place before loadThumbnail(), which reads canOpen from it. The message
  // is not null there, because restartThumbnail requires next.exists.
  shown_ = std::move(next);
  emit changed();
  if (restartThumbnail) loadThumbnail(*message);
}

void FileBubbleModel::loadThumbnail(const ChatMessage& message) {
  const std::optional<FileAttachment> file = message.file();
  // Leaving here does not raise the run number, so a run already under way stays valid and can
  // still deliver its image.
  if (!file || !FileThumbnails::isCandidate(file->type, file->size, shown_.canOpen)) return;
  // Numbers the runs so that a late result can be told from the current one. If run 2 starts
  // before run 1 ends, the result of run 1 is dropped, and thumbnailPending() stays true until run
  // 2 sets thumbnailDone_ to 2.
  const std::uint64_t run = ++thumbnailRun_;
  emit thumbnailChanged();
  whenReady(this, QtConcurrent::run([id = message.id(), file = *file] {
              std::optional<QImage> image = FileThumbnails::fromBlob(id, file);
              platform::releaseThreadState();
              return image;
            }),
            [this, run](const std::optional<QImage>& image) {
              // A later run replaces this one.
              if (run != thumbnailRun_) return;
              // The run counts as done even without an image, which ends the pending state; an
              // earlier thumbnail then stays.
              thumbnailDone_ = run;
              if (image) thumbnail_ = *image;
              emit thumbnailChanged();
            });
}

void FileBubbleModel::performAction() {
  const std::shared_ptr<ChatMessage> message = lookUp();
  if (!message || !messenger_) return;
  // The action is worked out again from the message as it is now, not taken from the snapshot,
  // since the state may have moved on after the button was drawn.
  switch (actionOf(message->fileState())) {
    case Action::None:
      return;
    case Action::Download:
      messenger_->downloadFile(message);
      return;
    case Action::Retry:
      if (message->outgoing()) {
        messenger_->retryMessage(message);
      } else {
        messenger_->downloadFile(message);
      }
      return;
    case Action::Open:
      open();
      return;
  }
}

void FileBubbleModel::open() {
  const std::shared_ptr<ChatMessage> message = lookUp();
  if (!message || !shown_.canOpen) return;
  const std::optional<FileAttachment> file = message->file();
  if (!file) return;
  // Must be matched by setBusy(false) in the callback, which therefore makes that call first,
  // before any return.
  setBusy(true);
  const QString name = QString::fromStdString(file->name);
  // Id, record, type and name are captured by value, so the callback needs no second lookup and
  // still works if the message is deleted while the copy is being decrypted.
  whenReady(this,
            QtConcurrent::run([id = message->id(), file = *file] { return openCopy(id, file); }),
            [this, type = file->type, name](const OpenedCopy& copy) {
              setBusy(false);
              if (copy.failed) {
                setProblem(tr("Couldn't open the file."));
                return;
              }
              show(type, name, copy.path, copy.text);
            });
}

void FileBubbleModel::show(const std::string& type, const QString& name, const QString& path,
                           const std::optional<QString>& text) {
  // An image this Qt cannot read (HEIC on Debian) would preview as an empty window: it goes to
  // the desktop's program like any other type. Only the header is read here.
  if (FileTypes::isImage(type) && QImageReader(path).canRead()) {
    preview_ = Preview::Image;
    previewImage_ = QUrl::fromLocalFile(path);
    previewText_.clear();
  } else if (text) {
    // Text is present only for plain text types, so an image that cannot be read does not end up
    // here.
    preview_ = Preview::Text;
    previewImage_.clear();
    previewText_ = *text;
  } else {
    openElsewhere(name, path);
    return;
  }
  emit previewChanged();
}

void FileBubbleModel::openElsewhere(const QString& name, const QString& path) {
  // The answer to the alert may come after the bubble is gone; the guarded pointer turns the
  // hand-over into nothing then.
  QPointer<FileBubbleModel> self(this);
  auto hand = [self, path] {
    if (!self) return;
    if (!self->opener_(path.toStdString()).empty()) {
      self->setProblem(tr("Couldn't open the file."));
    }
  };
  // Without a messenger the route is unknown, so the user is asked just as for a route that is not
  // direct.
  if (messenger_ && messenger_->relays->proxy().isDirect()) {
    hand();
    return;
  }
  DialogService::Alert alert;
  alert.title = tr("Open in Another App?");
  alert.text = tr("“%1” will open in your desktop's app for this type of file. That app runs "
                  "outside Ruvo's connection and may reach the internet without Tor.")
                   .arg(name);
  alert.buttons = {tr("Open"), tr("Cancel")};
  // Both indexes point at Cancel, the second button, so confirming by default does not open the
  // file.
  alert.defaultButton = 1;
  alert.cancelButton = 1;
  dialogs_->alert(alert, [hand](std::optional<int> button) {
    // An alert closed without a choice gives an empty optional, which does not equal 0, so only
    // the Open button hands the file over.
    if (button == 0) hand();
  });
}

void FileBubbleModel::saveAs() {
  const std::shared_ptr<ChatMessage> message = lookUp();
  if (!message || !shown_.canOpen) return;
  const std::optional<FileAttachment> file = message->file();
  if (!file) return;
  DialogService::FilePanel panel;
  panel.mode = DialogService::FilePanel::Mode::save;
  panel.title = tr("Save As…");
  panel.suggestedName = QString::fromStdString(file->name);
  QPointer<FileBubbleModel> self(this);
  dialogs_->chooseFile(panel, [self](std::optional<QString> path) {
    // An empty path means that no place was chosen. saveTo() looks the message up again, because
    // it may have changed or gone while the panel was open.
    if (self && path) self->saveTo(*path);
  });
}

void FileBubbleModel::saveTo(const QString& path) {
  const std::shared_ptr<ChatMessage> message = lookUp();
  if (!message || !shown_.canOpen) return;
  const std::optional<FileAttachment> file = message->file();
  if (!file) return;
  setBusy(true);
  whenReady(this, QtConcurrent::run([id = message->id(), file = *file, path = path.toStdString()] {
              return saveCopy(id, file, path);
            }),
            [this](const std::optional<QString>& reason) {
              setBusy(false);
              if (reason) {
                setProblem(tr("Couldn't save the file."), *reason);
              } else {
                // A successful save also clears the problem and reason left by an earlier attempt.
                setProblem({});
              }
            });
}

void FileBubbleModel::closePreview() {
  // Closing twice is harmless: the second call finds no preview and emits nothing.
  if (preview_ == Preview::None) return;
  preview_ = Preview::None;
  previewImage_.clear();
  previewText_.clear();
  emit previewChanged();
}

// Text and reason are replaced together, so a problem set without a reason also removes the
// previous one's reason. An empty text clears the problem.
void FileBubbleModel::setProblem(const QString& text, const QString& reason) {
  if (text == problem_ && reason == problemReason_) return;
  problem_ = text;
  problemReason_ = reason;
  emit problemChanged();
}

void FileBubbleModel::setBusy(bool busy) {
  // Counts running jobs, as opening and saving can overlap. With both running the count goes 1, 2,
  // 1, 0, and busyChanged is emitted only on leaving 0 and on returning to it.
  const bool before = busy_ > 0;
  busy_ += busy ? 1 : -1;
  if (before != (busy_ > 0)) emit busyChanged();
}

}  // namespace ruvo
