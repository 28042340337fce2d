// Sending files: attaching and sealing, the upload to the file servers with its progress, the
// offer to the chat; the route, isolation group, server filter and signing key every file
// transfer shares; and deleting a file's copies from the servers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCoroFuture>
#include <QMetaObject>
#include <QMimeDatabase>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <set>

#include "crypto/KeyDerivation.hpp"
#include "files/Blossom.hpp"
#include "files/FileCrypto.hpp"
#include "files/FileTransfer.hpp"
#include "files/FileTypes.hpp"
#include "files/SealingBlob.hpp"
#include "files/StagedFile.hpp"
#include "messenger/FileAttaching.hpp"
#include "messenger/Messenger.hpp"
#include "model/ChatGroup.hpp"
#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"
#include "model/SafeFileName.hpp"
#include "model/SealedValues.hpp"
#include "platform/TaskHandle.hpp"
#include "relay/URLSession.hpp"
#include "store/AtomicFile.hpp"
#include "store/EncryptedStore.hpp"

namespace ruvo {

namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

// Servers that must hold every part before an upload stops trying further servers.
constexpr std::size_t uploadCopies = 2;
constexpr auto routePoll = std::chrono::milliseconds(250);
constexpr auto fileServerTimeout = std::chrono::seconds(120);

// Closes a descriptor when it goes out of scope.
struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Takes a path; returns at most `limit` + 1 bytes of the regular file there. Anything else (a
// missing file, a folder, a device or a pipe, a read error) is FileError(unreadable); a file
// whose size says it is over the limit is FileError(tooLarge) without being read.
Bytes readAttachable(const std::string& path, std::int64_t limit) {
  using FileError = Messenger::FileError;
  // Not blocking: opening a pipe must not wait for a writer.
  FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (file.fd < 0) throw FileError(FileError::Case::unreadable);
  struct stat info {};
  if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    throw FileError(FileError::Case::unreadable);
  }
  if (info.st_size > limit) throw FileError(FileError::Case::tooLarge);

  // The size may change while reading: one byte past the limit is enough to refuse it.
  const auto cap = static_cast<std::size_t>(limit) + 1;
  Bytes data(std::min<std::size_t>(static_cast<std::size_t>(info.st_size), cap));
  std::size_t filled = 0;
  for (;;) {
    if (filled == data.size()) {
      if (data.size() >= cap) break;
      data.resize(std::min(cap, data.size() + 65536));
    }
    const ssize_t count = ::read(file.fd, data.data() + filled, data.size() - filled);
    if (count < 0) {
      if (errno == EINTR) continue;
      throw FileError(FileError::Case::unreadable);
    }
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  data.resize(filled);
  return data;
}

// Takes a message; stores the file record under it when it can be sealed. A record that cannot
// be sealed (the vault locked meanwhile) leaves the stored one as it was: overwriting it would
// lose the file's key and hashes. Returns whether it was stored.
bool storeFileRecord(ChatMessage& message, const FileAttachment& file) {
  try {
    message.setSealedFile(sealFileAttachment(file));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// While it lives, a cancel of the handle ends the store's requests in flight.
class RequestsEndWith {
 public:
  RequestsEndWith(std::shared_ptr<platform::CancelHandle> cancel, BlobStore& store)
      : cancel_(std::move(cancel)), waker_(cancel_->addWaker([&store] { store.cancelRequests(); })) {}
  ~RequestsEndWith() { cancel_->removeWaker(waker_); }
  RequestsEndWith(const RequestsEndWith&) = delete;
  RequestsEndWith& operator=(const RequestsEndWith&) = delete;

 private:
  std::shared_ptr<platform::CancelHandle> cancel_;
  std::uint64_t waker_;
};

// A freshly sealed file and its blob, written under a temporary name and still to be synced.
struct SealedAndStaged {
  SealedAttachment sealed;
  std::shared_ptr<StagedFile> blob;
};

// Takes the messenger and a message id; waits for the sync of its freshly sealed blob, if one is
// under way or failed unseen (`Messenger::blobSyncs`). Returns false when that sync failed, else
// true (also when there was none: the blob is on the disk, or was never written and reading it
// tells so).
QCoro::Task<bool> blobKept(QPointer<Messenger> self, QUuid messageID) {
  const auto found = self->blobSyncs.find(messageID);
  if (found == self->blobSyncs.end()) co_return true;
  QFuture<bool> sync = found->second;
  const bool kept = co_await sync;
  if (self) self->blobSyncs.erase(messageID);
  co_return kept;
}

// Takes the messenger, a message id and its staged blob; syncs the blob into place on a worker,
// recorded in the messenger's blobSyncs until it is kept. A message deleted meanwhile found no
// blob to remove, so its blob goes once it is in place.
void syncBlob(QPointer<Messenger> self, const QUuid& messageID, std::shared_ptr<StagedFile> blob) {
  QFuture<bool> sync = QtConcurrent::run([blob = std::move(blob)] {
    bool kept = false;
    try {
      blob->keep();
      kept = true;
    } catch (const std::exception&) {
    }
    platform::releaseThreadState();
    return kept;
  });
  self->blobSyncs[messageID] = sync;
  sync.then(QCoreApplication::instance(), [self, messageID](bool kept) {
    if (!self) return;
    const bool gone = !self->messageWithID(messageID);
    // A failed sync stays recorded for the upload to see; a deleted message needs none.
    if (kept || gone) self->blobSyncs.erase(messageID);
    if (gone) FileTransfer::deleteLocalCopies(messageID);
  });
}

}  // namespace

PickedFile readPickedFile(const std::string& path) {
  PickedFile picked;
  picked.data = readAttachable(path, Messenger::largestFile);
  const QMimeType mime = QMimeDatabase().mimeTypeForFile(QString::fromStdString(path));
  picked.type = mime.isValid() && !mime.isDefault()
                    ? FileTypes::identifierForMimeName(mime.name().toStdString())
                    : std::string(FileTypes::unknownType);
  picked.name = fs::path(path).filename().string();
  return picked;
}

AttachingFile attachingFileMessage(std::size_t size, const std::string& name,
                                   const std::string& type, Date now,
                                   std::optional<Date> expiresAt) {
  using FileError = Messenger::FileError;
  if (static_cast<std::int64_t>(size) > Messenger::largestFile) {
    throw FileError(FileError::Case::tooLarge);
  }
  AttachingFile attaching{nullptr, platform::SymmetricKey::random(32)};
  const std::string safeName = safeFileName(name);
  auto message = ChatMessage::create(QUuid::createUuid(), safeName, true, now,
                                     ChatMessage::Status::sending, expiresAt);

  FileAttachment file;
  file.name = safeName;
  // Callers may still say a MIME name: the wire carries identifiers only.
  file.type = FileTypes::identifierOf(type);
  file.size = static_cast<std::int64_t>(size);
  file.key = Bytes(attaching.key.bytes().begin(), attaching.key.bytes().end());
  // A message without its record could never upload and would stay "uploading" for ever: a
  // record that cannot be sealed fails the attaching instead.
  message->setSealedFile(sealFileAttachment(file));
  platform::secureWipe(file.key.data(), file.key.size());
  message->setFileStateRaw(rawValue(ChatMessage::FileState::uploading));
  attaching.message = std::move(message);
  return attaching;
}

SealedAttachment sealAttachedFile(ByteView data, const platform::SymmetricKey& key,
                                  const QUuid& id) {
  FileCrypto::Sealed sealed = FileCrypto::seal(data, key);
  FileTransfer::makeFilesDirectory();
  writeFileAtomically(FileTransfer::blobURL(id), sealed.bytes, 0600);
  // The sealed bytes move on to the upload as they are: a file of 25 MB is never copied.
  return SealedAttachment{std::move(sealed.name), std::move(sealed.parts), std::move(sealed.bytes)};
}

std::string Messenger::FileError::errorDescription() const {
  switch (case_) {
    case Case::tooLarge:
      return "Files can be up to " + std::to_string(largestFile / 1048576) + " MB.";
    case Case::unreadable:
      return "That file couldn't be read.";
  }
  return {};
}

const char* Messenger::FileError::what() const noexcept {
  return case_ == Case::tooLarge ? "tooLarge" : "unreadable";
}

void Messenger::sendFile(const std::string& path, const std::shared_ptr<Contact>& contact) {
  PickedFile picked = readPickedFile(path);
  attachFile(std::move(picked.data), picked.name, picked.type, contact);
}

void Messenger::sendFileData(ByteView data, const std::string& name, const std::string& type,
                             const std::shared_ptr<Contact>& contact) {
  attachFile(Bytes(data.begin(), data.end()), name, type, contact);
}

void Messenger::sendFileData(Bytes&& data, const std::string& name, const std::string& type,
                             const std::shared_ptr<Contact>& contact) {
  attachFile(std::move(data), name, type, contact);
}

void Messenger::attachFile(Bytes data, const std::string& name, const std::string& type,
                           const std::shared_ptr<Contact>& contact) {
  if (!contact->canSend()) return;
  const Date now = currentDate();
  const auto& timer = contact->disappearAfter();
  const std::optional<Date> expiresAt =
      timer ? std::optional<Date>(now + Seconds(static_cast<double>(*timer))) : std::nullopt;
  AttachingFile pending = attachingFileMessage(data.size(), name, type, now, expiresAt);

  // Joining the chat brings the message into the context.
  pending.message->setContact(contact);
  context.insert(pending.message);
  contact->setLastActivity(now);
  context.save();
  sealInBackground(pending.message->id(), std::move(data), std::move(pending.key));
}

void Messenger::sealInBackground(const QUuid& messageID, Bytes data, platform::SymmetricKey key) {
  attaching.insert(messageID);
  const auto sealing = std::make_shared<SealingBlob>(
      static_cast<std::size_t>(FileCrypto::sealedLength(data.size())));
  QPointer<Messenger> self(this);
  platform::TaskHandle::start(
      [self, messageID, sealing, data = std::move(data),
       key = std::move(key)](std::shared_ptr<platform::CancelHandle>) mutable -> QCoro::Task<> {
        // Handed over by pointer: awaiting a future copies its result. Each part is written to
        // the blob and handed to the upload as soon as it is sealed; only the blob's sync, the
        // long part of keeping it, is left to run beside the upload.
        QFuture<std::shared_ptr<SealedAndStaged>> sealingJob =
            QtConcurrent::run([messageID, sealing, data = std::move(data),
                               key = std::move(key)]() mutable -> std::shared_ptr<SealedAndStaged> {
              std::shared_ptr<SealedAndStaged> result;
              try {
                // Made before anything is sealed: a blob that cannot be written fails the file
                // before any part of it can reach a server.
                FileTransfer::makeFilesDirectory();
                auto blob = std::make_shared<StagedFile>(FileTransfer::blobURL(messageID), 0600);
                // The plain bytes go as they are sealed: a file is not held twice meanwhile.
                FileCrypto::Sealed sealed = FileCrypto::sealConsumingInto(
                    std::move(data), key, sealing->buffer(),
                    [&blob, &sealing](std::size_t index, const FilePart& part, ByteView bytes) {
                      // Handed over only once written: a part the blob could not take is never
                      // uploaded.
                      blob->append(bytes);
                      sealing->partSealed(index, part);
                    });
                result = std::make_shared<SealedAndStaged>(SealedAndStaged{
                    SealedAttachment{std::move(sealed.name), std::move(sealed.parts), {}},
                    std::move(blob)});
              } catch (const std::exception&) {
              }
              if (!result) sealing->fail();
              platform::releaseThreadState();
              return result;
            });
        const std::shared_ptr<SealedAndStaged> sealed = co_await sealingJob;
        if (!self) {
          sealing->settle(false);
          co_return;
        }
        // Synced only for a message that is still there: the sealing of a deleted one leaves
        // nothing behind.
        if (sealed && self->messageWithID(messageID)) syncBlob(self, messageID, sealed->blob);
        const bool recorded = self->finishSealing(
            messageID, sealed ? std::optional(std::move(sealed->sealed)) : std::nullopt, sealing);
        sealing->settle(recorded);
      });
  // The upload takes each part as it is sealed. Stopped (the app locked), nothing may reach a
  // file server now: the end of the sealing leaves the upload to the next start.
  if (stops_ > 0 && !running_) return;
  startUpload(messageID, std::nullopt, sealing);
}

bool Messenger::finishSealing(const QUuid& messageID, std::optional<SealedAttachment> sealed,
                              const std::shared_ptr<SealingBlob>& sealing) {
  attaching.erase(messageID);
  const auto message = messageWithID(messageID);
  if (!message) {
    // Deleted while its bytes were sealed: nothing may keep them.
    FileTransfer::deleteLocalCopies(messageID);
    return false;
  }
  std::optional<FileAttachment> record = message->file();
  if (!sealed || !record) {
    markUploadFailed(messageID);
    return false;
  }
  record->sha256 = sealed->sha256;
  record->parts = sealed->parts;
  const bool stored = storeFileRecord(*message, *record);
  platform::secureWipe(record->key.data(), record->key.size());
  if (!stored) {
    markUploadFailed(messageID);
    return false;
  }
  try {
    context.save();
  } catch (const std::exception&) {
    // Kept in the context; the next save stores it.
  }
  // Stopped meanwhile (the app locked): nothing may reach a file server now; the message stays
  // uploading, complete, for the next start to resume. Otherwise the upload that took the parts
  // as they were sealed goes on; one that a stop ended, or that never began, starts again.
  if (stops_ > 0 && !running_) return true;
  startUpload(messageID, std::nullopt, sealing);
  return true;
}

void Messenger::startUpload(QUuid messageID, std::optional<Bytes> sealed,
                            std::shared_ptr<SealingBlob> sealing) {
  QPointer<Messenger> self(this);
  const platform::TaskHandle task = platform::TaskHandle::start(
      [self, messageID, sealed = std::move(sealed), sealing = std::move(sealing)](
          std::shared_ptr<platform::CancelHandle> cancel) mutable -> QCoro::Task<> {
        if (!self) co_return;
        QCoro::Task<> upload = self->uploadFile(messageID, std::move(cancel), std::move(sealed),
                                                std::move(sealing));
        co_await upload;
      });
  // One that ended at once (nothing to upload, or one running already) needs no cancelling.
  if (!task.isFinished()) transferTasks[messageID] = task;
}

QCoro::Task<> Messenger::uploadFile(QUuid messageID, std::shared_ptr<platform::CancelHandle> cancel,
                                    std::optional<Bytes> blob,
                                    std::shared_ptr<SealingBlob> sealing) {
  QPointer<Messenger> self(this);
  if (!cancel) cancel = std::make_shared<platform::CancelHandle>();
  // Bytes handed over by the sealing are of a file that no attempt can have sent yet; so are the
  // parts it hands over as it seals them, until an upload of them began (and a stop ended it).
  const FileTransfer::EarlierAttempts earlier = blob || (sealing && !sealing->uploadBegun)
                                                    ? FileTransfer::EarlierAttempts::none
                                                    : FileTransfer::EarlierAttempts::possible;
  {
    const auto message = messageWithID(messageID);
    if (!message) co_return;
    if (!message->contact() && !message->group()) co_return;
    const std::optional<FileAttachment> file = message->file();
    if (!file) co_return;
    if (file->parts.empty() && !sealing) {
      // Its bytes are still being sealed, and their end starts the upload; or the program
      // stopped before they were, and they are gone.
      if (!attaching.contains(messageID)) markUploadFailed(messageID);
      co_return;
    }
  }
  if (uploading.contains(messageID)) co_return;

  if (sealing) sealing->uploadBegun = true;
  uploading.insert(messageID);
  if (const auto message = messageWithID(messageID)) {
    message->setFileStateRaw(rawValue(ChatMessage::FileState::uploading));
    message->setStatusRaw(rawValue(ChatMessage::Status::sending));
  }
  {
    auto map = transfers();
    map[messageID] = 0;
    setTransfers(std::move(map));
  }
  if (!blob && !sealing) {
    // A blob still being synced is read once it is in place.
    QCoro::Task<bool> syncing = blobKept(self, messageID);
    co_await syncing;
    if (!self || cancel->isCancelled()) co_return;
    // A sealed file of 25 MB takes long enough to read that the window would stall.
    QFuture<std::shared_ptr<Bytes>> reading = QtConcurrent::run([messageID] {
      std::shared_ptr<Bytes> read;
      try {
        if (auto bytes = readFileIfPresent(FileTransfer::blobURL(messageID))) {
          read = std::make_shared<Bytes>(std::move(*bytes));
        }
      } catch (const std::exception&) {
      }
      return read;
    });
    if (const std::shared_ptr<Bytes> read = co_await reading) blob = std::move(*read);
    // Cancelled: the stop ended the bookkeeping; the message stays uploading for the next start.
    if (!self || cancel->isCancelled()) co_return;
    if (!blob) {
      // Its sealed file is gone: it can never go out as it is.
      self->markUploadFailed(messageID);
      self->finishUpload(messageID);
      co_return;
    }
  }

  QCoro::Task<std::optional<ProxySetting>> routeWait = self->waitForFileRoute(cancel);
  const std::optional<ProxySetting> route = co_await routeWait;
  // Cancelled: the message stays uploading, with the parts done so far, for the next start.
  if (!self || cancel->isCancelled()) co_return;
  if (!route) {
    if (sealing) {
      // Ended only with the sealing, so that its end finds this upload still running and does
      // not start another.
      QCoro::Task<bool> settling = sealing->settled();
      co_await settling;
      if (!self || cancel->isCancelled()) co_return;
    }
    self->markUploadFailed(messageID);
    self->finishUpload(messageID);
    co_return;
  }
  const auto message = self->messageWithID(messageID);
  const std::optional<FileAttachment> file = message ? message->file() : std::nullopt;
  if (!message || !file) {
    self->finishUpload(messageID);
    co_return;
  }
  const std::vector<std::string> candidates =
      self->fileServersForTransfer(self->settings.fileServers(), *route);
  const std::unique_ptr<BlobStore> fileServer =
      self->blobStore(*route, self->transferIsolationKey(*message));
  const SchnorrKey signingKey = fileSigningKey(file->key);

  auto saveProgress = [self, messageID](const UploadProgress& progress) {
    if (!self) return;
    const auto stored = self->messageWithID(messageID);
    if (!stored) return;
    auto record = stored->file();
    if (!record) return;
    record->upload = progress;
    if (!storeFileRecord(*stored, *record)) return;
    try {
      self->context.save();
    } catch (const std::exception&) {
      // Kept in memory; the next save stores it.
    }
  };
  std::optional<QCoro::Task<UploadProgress>> sending;
  if (sealing) {
    // Each part goes out as soon as it is sealed. A message deleted meanwhile sends nothing
    // more: its sealing keeps nothing either.
    FileTransfer::ReadyPart ready = [self, messageID, sealing, cancel](std::int64_t index)
        -> QCoro::Task<std::optional<SealingBlob::Part>> {
      QCoro::Task<std::optional<SealingBlob::Part>> sealed =
          sealing->part(static_cast<std::size_t>(index), cancel);
      std::optional<SealingBlob::Part> part = co_await sealed;
      if (!self || !self->messageWithID(messageID)) co_return std::nullopt;
      co_return part;
    };
    sending = FileTransfer::uploadParts(
        static_cast<std::int64_t>(sealing->partCount()), std::move(ready), candidates,
        uploadCopies, file->upload, *fileServer, signingKey, std::move(saveProgress),
        self->transferProgressRelay(messageID), cancel, earlier);
  } else {
    sending = FileTransfer::uploadParts(std::move(*blob), file->parts, candidates, uploadCopies,
                                        file->upload, *fileServer, signingKey,
                                        std::move(saveProgress),
                                        self->transferProgressRelay(messageID), cancel, earlier);
  }
  const UploadProgress progress = co_await *sending;
  if (!self || cancel->isCancelled()) co_return;
  if (sealing) {
    // The offer names the whole file, which the end of the sealing records; a sealing that
    // failed has failed the message.
    QCoro::Task<bool> settling = sealing->settled();
    const bool recorded = co_await settling;
    if (!self || cancel->isCancelled()) co_return;
    if (!recorded) {
      self->finishUpload(messageID);
      co_return;
    }
    // The sealed bytes are done with: they go before the offer, not after it.
    sending.reset();
    sealing.reset();
  }
  // The file is offered only once the sender's own copy is on the disk.
  QCoro::Task<bool> syncing = blobKept(self, messageID);
  const bool blobIsKept = co_await syncing;
  if (!self || cancel->isCancelled()) co_return;
  if (!blobIsKept) {
    self->markUploadFailed(messageID);
    self->finishUpload(messageID);
    co_return;
  }

  const auto sent = self->messageWithID(messageID);
  if (!sent) {
    self->finishUpload(messageID);
    co_return;
  }
  std::optional<FileAttachment> record = sent->file();
  if (!record) {
    self->finishUpload(messageID);
    co_return;
  }
  const auto contact = sent->contact();
  const auto group = contact ? nullptr : sent->group();
  const bool canSend = contact ? contact->canSend() : group && group->canSend();
  if (progress.complete.empty() || !canSend) {
    self->markUploadFailed(messageID);
    self->finishUpload(messageID);
    co_return;
  }
  record->servers = progress.complete;
  record->upload = progress;
  if (!storeFileRecord(*sent, *record)) {
    // The record keeps its earlier progress; a retry finds every server done and only sends.
    self->markUploadFailed(messageID);
    self->finishUpload(messageID);
    co_return;
  }
  sent->setFileStateRaw(rawValue(ChatMessage::FileState::sent));

  FileOffer offer;
  offer.id = messageID;
  offer.name = record->name;
  offer.type = record->type;
  offer.size = record->size;
  offer.key = record->key;
  offer.sha256 = record->sha256;
  offer.parts = record->parts;
  offer.servers = progress.complete;
  offer.sentAt = sent->date();
  if (contact && contact->disappearAfter()) {
    offer.ttl = contact->disappearAfter();
  } else if (const auto chatGroup = sent->group()) {
    offer.ttl = chatGroup->disappearAfter();
  }
  try {
    if (contact) {
      self->sendWireMessage(WireMessage{WireMessage::File{offer}}, contact, messageID);
    } else {
      self->broadcastToGroup(GroupWire{GroupWire::File{offer}}, group, messageID);
    }
  } catch (const std::exception&) {
    self->markUploadFailed(messageID);
  }
  platform::secureWipe(offer.key.data(), offer.key.size());
  platform::secureWipe(record->key.data(), record->key.size());
  self->finishUpload(messageID);
}

void Messenger::finishUpload(const QUuid& messageID) {
  uploading.erase(messageID);
  transferTasks.erase(messageID);
  auto map = transfers();
  map.erase(messageID);
  setTransfers(std::move(map));
}

void Messenger::markUploadFailed(const QUuid& messageID) {
  if (const auto message = messageWithID(messageID)) {
    message->setFileStateRaw(rawValue(ChatMessage::FileState::failed));
    message->setStatusRaw(rawValue(ChatMessage::Status::failed));
  }
  try {
    context.save();
  } catch (const std::exception&) {
  }
}

QCoro::Task<std::optional<ProxySetting>> Messenger::waitForFileRoute(
    std::shared_ptr<platform::CancelHandle> cancel) {
  QPointer<Messenger> self(this);
  platform::Clock* clock = clock_;
  const platform::Clock::Duration deadline = clock->continuousNow() + torWaitForFiles;
  const auto cancelled = [&cancel] { return cancel && cancel->isCancelled(); };
  while (self && !cancelled() && self->relays->proxy().isOffline() &&
         clock->continuousNow() < deadline) {
    // A sleep that ends early counts as a finished one.
    QCoro::Task<bool> sleeping = clock->sleep(routePoll, cancel);
    co_await sleeping;
  }
  if (!self || cancelled() || self->relays->proxy().isOffline()) co_return std::nullopt;
  co_return self->relays->proxy();
}

std::string Messenger::transferIsolationKey(const ChatMessage& message) const {
  if (const auto contact = message.contact()) return contactIsolationKey(*contact);
  if (const auto group = message.group()) return groupIsolationKey(*group);
  return "shared";
}

std::vector<std::string> Messenger::fileServersForTransfer(const std::vector<std::string>& servers,
                                                           const ProxySetting& route) const {
  if (!route.isDirect()) return servers;
  // The signed list's servers are reached only through Tor or a proxy.
  const std::set<std::string> listed = settings.serverList().allURLs();
  std::vector<std::string> kept;
  for (const std::string& server : servers) {
    if (!listed.contains(server)) kept.push_back(server);
  }
  return kept;
}

std::unique_ptr<BlobStore> Messenger::defaultBlobStore(const ProxySetting& route,
                                                       const std::string& isolation) {
  return std::make_unique<Blossom>(makeURLSession(
      route, isolation, std::chrono::duration_cast<std::chrono::milliseconds>(fileServerTimeout)));
}

void Messenger::cancelTransfers() {
  // A cancelled task ends at its next step without touching its message, so the entries go here.
  const auto tasks = std::exchange(transferTasks, {});
  auto map = transfers();
  for (const auto& [id, task] : tasks) {
    task.cancel();
    uploading.erase(id);
    map.erase(id);
  }
  setTransfers(std::move(map));
}

void Messenger::setTransferProgress(const QUuid& messageID, double fraction) {
  // A report after the transfer ended must not bring its entry back.
  if (!transfers().contains(messageID)) return;
  auto map = transfers();
  map[messageID] = fraction;
  setTransfers(std::move(map));
}

BlobStore::Progress Messenger::transferProgressRelay(const QUuid& messageID) {
  QPointer<Messenger> self(this);
  return [self, messageID](double fraction) {
    // Queued to the messenger's thread: this may run on a network thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, messageID, fraction] {
          if (self) self->setTransferProgress(messageID, fraction);
        },
        Qt::QueuedConnection);
  };
}

SchnorrKey Messenger::fileSigningKey(ByteView fileKey) {
  Bytes seed = hkdf(fileKey, {}, "file/server-signing", 32);
  SchnorrKey key = SchnorrKey::fromSeed(seed);
  platform::secureWipe(seed.data(), seed.size());
  return key;
}

void Messenger::deleteServerCopies(const std::shared_ptr<ChatMessage>& message) {
  std::optional<FileAttachment> file = message->file();
  if (!file || file->serverCopiesDeleted) return;
  std::set<std::string> serverSet(file->servers.begin(), file->servers.end());
  // Servers that took some parts of an upload that never completed hold copies too.
  for (const auto& [server, parts] : file->upload.done) serverSet.insert(server);
  if (serverSet.empty()) return;
  // In a group only the sender removes the copies, which other members may still need.
  if (message->group() && !message->outgoing()) return;

  const SchnorrKey signingKey = fileSigningKey(file->key);
  const std::string isolation = transferIsolationKey(*message);
  const QUuid id = message->id();
  std::vector<std::string> hashes;
  for (const FilePart& part : file->parts) hashes.push_back(part.sha256);
  std::vector<std::string> servers(serverSet.begin(), serverSet.end());

  file->serverCopiesDeleted = true;
  if (storeFileRecord(*message, *file)) {
    saveAndWrite();
  }
  platform::secureWipe(file->key.data(), file->key.size());

  QPointer<Messenger> self(this);
  const platform::TaskHandle task = platform::TaskHandle::start(
      [self, id, signingKey, isolation, hashes = std::move(hashes), servers = std::move(servers)](
          std::shared_ptr<platform::CancelHandle> cancel) -> QCoro::Task<> {
        if (!self) co_return;
        QCoro::Task<std::optional<ProxySetting>> routeWait = self->waitForFileRoute(cancel);
        const std::optional<ProxySetting> route = co_await routeWait;
        // Gone, or stopped, which has marked the message for a later attempt already.
        if (!self || cancel->isCancelled()) co_return;
        if (!route) {
          // Nothing was asked: a later call tries again.
          self->deletionTasks.erase(id);
          self->forgetServerCopiesDeletion(id);
          co_return;
        }
        {
          const std::unique_ptr<BlobStore> blobs = self->blobStore(*route, isolation);
          const std::vector<std::string> reachable = self->fileServersForTransfer(servers, *route);
          const RequestsEndWith ending(cancel, *blobs);
          // Each request is tried once; what the server answers is not looked at.
          for (const std::string& server : reachable) {
            for (const std::string& hash : hashes) {
              if (cancel->isCancelled()) co_return;
              QCoro::Task<bool> deleting = blobs->deleteBlob(hash, server, signingKey);
              co_await deleting;
            }
          }
        }
        if (!self || cancel->isCancelled()) co_return;
        self->deletionTasks.erase(id);
      });
  // One that ended at once needs no cancelling.
  if (!task.isFinished()) deletionTasks[id] = task;
}

void Messenger::forgetServerCopiesDeletion(const QUuid& messageID) noexcept {
  try {
    const auto stored = messageWithID(messageID);
    if (!stored) return;
    auto record = stored->file();
    if (!record) return;
    record->serverCopiesDeleted = false;
    const bool kept = storeFileRecord(*stored, *record);
    platform::secureWipe(record->key.data(), record->key.size());
    if (kept) context.save();
  } catch (const std::exception&) {
    // What changed stays in the context for the next save.
  }
}

void Messenger::cancelServerCopyDeletions() noexcept {
  // A cancelled deletion ends at its next step without touching its message. Whatever it had
  // not asked yet is asked by a later call; marked now, while the storage key is still here.
  for (const auto& [id, task] : std::exchange(deletionTasks, {})) {
    task.cancel();
    forgetServerCopiesDeletion(id);
  }
}

}  // namespace ruvo
