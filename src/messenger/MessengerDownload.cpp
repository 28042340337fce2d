// Downloading offered files: fetching the parts, joining and checking them on a worker thread,
// keeping the sealed result; what checks a received offer first; and the start-up steps that
// resume interrupted transfers and give stored placeholders a second chance.
#include <QCoroFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cctype>
#include <filesystem>

#include "files/Blossom.hpp"
#include "files/FileCrypto.hpp"
#include "files/FileTransfer.hpp"
#include "files/StagedFile.hpp"
#include "messenger/Messenger.hpp"
#include "model/ChatGroup.hpp"
#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"
#include "model/SealedBox.hpp"
#include "platform/TaskHandle.hpp"
#include "platform/crypto/PlatformCrypto.hpp"
#include "store/AtomicFile.hpp"

namespace ruvo {

namespace {

namespace fs = std::filesystem;

std::string lowercased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Takes a plain size; returns the length of the sealed file FileCrypto makes of it: the padded
// length plus one tag per 64 KiB chunk.
std::int64_t sealedLength(std::int64_t size) {
  const auto padded =
      static_cast<std::int64_t>(FileCrypto::padme(static_cast<std::uint64_t>(size)));
  const auto chunkSize = static_cast<std::int64_t>(FileCrypto::chunkSize);
  const std::int64_t chunks = std::max<std::int64_t>(1, (padded + chunkSize - 1) / chunkSize);
  return padded + chunks * static_cast<std::int64_t>(FileCrypto::tagSize);
}

// The check of a file as its parts arrive, on the download's worker: made at the first part,
// when the buffer they arrive in is known. The parts are also written on, in order, under a
// temporary name beside the blob, so that keeping the checked file costs only the sync of its
// last bytes; a staging that fails leaves the whole write to the end.
struct ArrivingFile {
  ArrivingFile(const QUuid& message, const FileAttachment& file)
      : id(message), key(file.key), size(file.size) {}
  void advance(ByteView bytes, std::size_t arrived) {
    if (!check) check = std::make_unique<FileCrypto::ArrivingCheck>(bytes, key, size);
    check->advance(arrived);
    stage(bytes.subspan(staged, arrived - staged));
    staged = arrived;
  }
  void stage(ByteView bytes) {
    if (stagingFailed) return;
    try {
      if (!blob) {
        const fs::path folder = FileTransfer::makeFilesDirectory();
        const fs::path target = FileTransfer::blobURL(id);
        // What an attempt that ended with its process left under a temporary name.
        removeAbandonedTemporaries(folder, {target.filename().string()});
        blob = std::make_unique<StagedFile>(target, 0600);
      }
      blob->append(bytes);
    } catch (...) {
      stagingFailed = true;
      blob.reset();
    }
  }

  QUuid id;
  platform::SymmetricKey key;
  std::int64_t size;
  std::unique_ptr<FileCrypto::ArrivingCheck> check;
  std::unique_ptr<StagedFile> blob;
  std::size_t staged = 0;  // bytes from the front handed to the blob
  bool stagingFailed = false;
};

// Runs on a worker thread and touches no model object: takes the file joined from its parts and
// its check, which has seen every part; when the whole matches the offer's hash and opens under
// the file's key, writes it, still sealed, as the message's blob. Returns whether all of that
// worked.
bool keepJoinedFile(const QUuid& id, const FileAttachment& file,
                    const FileTransfer::JoinedFile& joined, ArrivingFile& arriving) {
  try {
    if (!arriving.check) {
      // No part reached the check: only an empty file, which no offer has.
      arriving.advance(joined.bytes(), joined.bytes().size());
    }
    const std::optional<std::string> name = arriving.check->finish();
    if (!name || *name != file.sha256) return false;
    if (arriving.blob && arriving.staged == joined.bytes().size()) {
      arriving.blob->keep();
      return true;
    }
    arriving.blob.reset();
    FileTransfer::makeFilesDirectory();
    writeFileAtomically(FileTransfer::blobURL(id), joined.bytes(), 0600);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

std::optional<FileOffer> Messenger::acceptedOffer(FileOffer offer) {
  // Servers name blobs by lower-case hashes, and the joined file is checked against a lower-case
  // digest: an offer written in upper case would be accepted and never download.
  offer.sha256 = lowercased(std::move(offer.sha256));
  std::int64_t partsSize = 0;
  for (FilePart& part : offer.parts) {
    part.sha256 = lowercased(std::move(part.sha256));
    partsSize += part.size;
  }
  // More bytes than the declared file can seal to are not that file.
  if (partsSize > sealedLength(offer.size)) return std::nullopt;
  return offer;
}

void Messenger::downloadFile(const QUuid& messageID) {
  if (const auto message = messageWithID(messageID)) downloadFile(message);
}

void Messenger::downloadFile(const std::shared_ptr<ChatMessage>& message) {
  std::optional<FileAttachment> file = message->file();
  if (!file) return;
  if (!message->contact() && !message->group()) return;
  const auto state = message->fileState();
  if (state != ChatMessage::FileState::waiting && state != ChatMessage::FileState::failed) return;

  const QUuid id = message->id();
  message->setFileStateRaw(rawValue(ChatMessage::FileState::downloading));
  {
    auto map = transfers();
    map[id] = 0;
    setTransfers(std::move(map));
  }
  const std::string isolation = transferIsolationKey(*message);
  const bool inGroup = message->group() != nullptr;

  QPointer<Messenger> self(this);
  auto body = [self, id, isolation, inGroup, file = std::move(*file)](
                  std::shared_ptr<platform::CancelHandle> cancel) -> QCoro::Task<> {
    if (!self) co_return;
    QCoro::Task<std::optional<ProxySetting>> routeWait = self->waitForFileRoute(cancel);
    const std::optional<ProxySetting> route = co_await routeWait;
    // Cancelled: the message stays downloading, with the part files written so far, for the
    // next start to resume.
    if (!self || cancel->isCancelled()) co_return;
    if (!route) {
      self->markDownloadFailed(id);
      self->finishDownload(id);
      co_return;
    }
    const std::unique_ptr<BlobStore> fileServer = self->blobStore(*route, isolation);
    // Each part is checked on the worker as it arrives, so the check ends with the download.
    const auto arriving = std::make_shared<ArrivingFile>(id, file);
    QCoro::Task<std::shared_ptr<FileTransfer::JoinedFile>> fetching = FileTransfer::downloadParts(
        id, file.parts, self->fileServersForTransfer(file.servers, *route), *fileServer,
        self->transferProgressRelay(id), cancel,
        [arriving](ByteView bytes, std::size_t arrived) { arriving->advance(bytes, arrived); });
    const std::shared_ptr<FileTransfer::JoinedFile> fetched = co_await fetching;
    if (!self || cancel->isCancelled()) co_return;
    if (!self->messageWithID(id)) {
      FileTransfer::deleteLocalCopies(id);
      self->finishDownload(id);
      co_return;
    }
    if (!fetched) {
      // The parts already written stay for the next attempt.
      self->markDownloadFailed(id);
      self->finishDownload(id);
      co_return;
    }

    QFuture<bool> joining = QtConcurrent::run([id, file, fetched, arriving] {
      const bool joined = keepJoinedFile(id, file, *fetched, *arriving);
      platform::releaseThreadState();
      return joined;
    });
    const bool joined = co_await joining;
    // The parts stay: the next start joins them again.
    if (!self || cancel->isCancelled()) co_return;
    const auto joinedMessage = self->messageWithID(id);
    if (!joinedMessage) {
      FileTransfer::deleteLocalCopies(id);
    } else {
      // Good or bad, the parts are done with: a retry after a bad file fetches every part anew.
      FileTransfer::deleteParts(id, static_cast<std::int64_t>(file.parts.size()));
      if (joined) {
        joinedMessage->setFileStateRaw(rawValue(ChatMessage::FileState::available));
        try {
          self->context.save();
        } catch (const std::exception&) {
        }
        // A group's other members may still need the copies.
        if (!inGroup) self->deleteServerCopies(joinedMessage);
      } else {
        self->markDownloadFailed(id);
      }
    }
    self->finishDownload(id);
  };
  const platform::TaskHandle task = platform::TaskHandle::start(std::move(body));
  if (!task.isFinished()) transferTasks[id] = task;
}

void Messenger::finishDownload(const QUuid& messageID) {
  transferTasks.erase(messageID);
  auto map = transfers();
  map.erase(messageID);
  setTransfers(std::move(map));
}

void Messenger::markDownloadFailed(const QUuid& messageID) {
  if (const auto message = messageWithID(messageID)) {
    message->setFileStateRaw(rawValue(ChatMessage::FileState::failed));
  }
  try {
    context.save();
  } catch (const std::exception&) {
  }
}

void Messenger::resumeDownloads(const Messages* candidates) {
  std::vector<std::shared_ptr<ChatMessage>> messages;
  try {
    messages =
        messagesWhere([](const ChatMessage& message) { return message.hasFile(); }, candidates);
  } catch (const std::exception&) {
    return;
  }
  for (const auto& message : messages) {
    const std::optional<std::string>& state = message->fileStateRaw();
    if (!state) continue;
    if (*state == rawValue(ChatMessage::FileState::uploading)) {
      startUpload(message->id());
    } else if (*state == rawValue(ChatMessage::FileState::downloading)) {
      message->setFileStateRaw(rawValue(ChatMessage::FileState::waiting));
      downloadFile(message);
    }
  }
}

bool Messenger::reapplyUnsupportedMessages(const Messages* candidates) {
  std::vector<std::shared_ptr<ChatMessage>> placeholders;
  try {
    placeholders = messagesWhere(
        [](const ChatMessage& message) { return message.isUnsupported(); }, candidates);
  } catch (const std::exception&) {
    return false;
  }
  if (placeholders.empty()) return false;
  // What earlier steps left unsaved is saved first, so that undoing one failed replay below
  // undoes nothing else.
  try {
    context.save();
  } catch (const std::exception&) {
    // Saved with the first replay that succeeds.
  }
  bool replayed = false;
  for (const auto& placeholder : placeholders) {
    const auto contact = placeholder->contact();
    if (!contact) continue;
    std::optional<WireMessage> message;
    try {
      const Bytes padded = SealedBox::open(*placeholder->sealedUnsupported());
      message = WireMessage::fromPadded(padded);
    } catch (const std::exception&) {
      // Still a kind this version does not know.
      continue;
    }
    // Each replay is saved on its own: one whose content cannot be applied must not cost the
    // placeholder, which is all that is left of that content.
    const std::size_t receiptsBefore = waitingReceiptCount(contact->id());
    replayed = true;
    try {
      applyWireMessage(*message, contact);
      contact->setUnreadCount(std::max<std::int64_t>(contact->unreadCount() - 1, 0));
      context.remove(placeholder);
      context.save();
    } catch (const std::exception&) {
      context.rollback();
      dropReceiptsSince(contact->id(), receiptsBefore);
    }
  }
  return replayed;
}

}  // namespace ruvo
