#include "store/EncryptedStore.hpp"

#include <QCoreApplication>
#include <QThread>
#include <strings.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <tuple>

#include "model/ChatGroup.hpp"
#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"
#include "model/OutboxItem.hpp"
#include "model/SeenEvent.hpp"
#include "store/StoreJsonWriter.hpp"

namespace ruvo {

namespace {

bool onMainThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app == nullptr || QThread::currentThread() == app->thread();
}

// Takes nothing; leaves the calling thread's heap some free memory whose pages are touched. A
// load ends by handing every free page back to the system, so the first saves after a launch
// (the new message's record text, the chunk of texts rebuilt around it, the outbox item's
// record, the event and its JSON) would take fresh pages, each costing tens of microseconds at
// its first touch on this kind of machine: a third of the first send. Blocks this small come
// from the top of the heap and go back to it when freed in reverse, and the allocator keeps at
// least its top pad (128 KiB) of that resident. Never throws.
void touchHeapSlack() noexcept {
  constexpr std::size_t blockSize = 16 * 1024;
  std::array<void*, 16> blocks{};
  for (void*& block : blocks) {
    block = std::malloc(blockSize);
    if (block != nullptr) ::explicit_bzero(block, blockSize);
  }
  for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) std::free(*block);
}

}  // namespace

// Holds the did-save registration; dropping it ends the observation.
class EncryptedStore::Observation {
 public:
  Observation(ModelContext& context, std::uint64_t token) : context_(context), token_(token) {}
  Observation(const Observation&) = delete;
  Observation& operator=(const Observation&) = delete;
  ~Observation() { context_.removeDidSaveObserver(token_); }

 private:
  ModelContext& context_;
  std::uint64_t token_;
};

EncryptedStore::EncryptedStore(std::filesystem::path folder, platform::SymmetricKey key,
                               std::shared_ptr<ModelContainer> container, ChatOf chatOf,
                               Chats chats, platform::Clock& clock)
    : container_(std::move(container)),
      folder_(std::move(folder)),
      key_(std::move(key)),
      chatOf_(std::move(chatOf)),
      chats_(std::move(chats)),
      clock_(clock) {
  keepRoomToGrow(chatOf_);
  ModelContext& main = container_->mainContext();
  const std::weak_ptr<bool> alive = alive_;
  const std::uint64_t token = main.addDidSaveObserver([this, alive](const DidSave& notice) {
    if (alive.expired()) return;
    Q_ASSERT(onMainThread());
    std::vector<PersistentIdentifier> changed = notice.inserted;
    changed.insert(changed.end(), notice.updated.begin(), notice.updated.end());
    handleSave(changed, notice.deleted);
  });
  observer_ = std::make_unique<Observation>(main, token);
}

EncryptedStore::EncryptedStore(std::filesystem::path folder, platform::SymmetricKey key,
                               Loaded loaded, platform::Clock& clock)
    : EncryptedStore(std::move(folder), std::move(key), std::move(loaded.container),
                     std::move(loaded.chatOf), std::move(loaded.chats), clock) {
  if (loaded.writeBuffer.capacity() > 0) spareBuffers_.push_back(std::move(loaded.writeBuffer));
  touchHeapSlack();
  // A loaded store is written soon (the first send or read after a launch): its thread starts
  // now, with the launch, rather than on that save.
  writer_.start();
}

EncryptedStore::~EncryptedStore() {
  observer_.reset();
  alive_.reset();
  if (pendingWrite_) std::exchange(pendingWrite_, nullptr)->cancel();
  // A write already handed to its thread is a save the user made: it ends before the key goes.
  if (writing_.valid()) writing_.wait();
}

// ---- Saves ----

void EncryptedStore::handleSave(const std::vector<PersistentIdentifier>& changed,
                                const std::vector<PersistentIdentifier>& deleted) {
  ModelContext& context = container_->mainContext();
  ++saves_;
  for (const PersistentIdentifier& identifier : changed) {
    switch (identifier.entity) {
      case Entity::contact:
        if (auto contact = context.model<Contact>(identifier)) {
          markChat(contact->backingData().id, false, identifier);
        }
        break;
      case Entity::chatGroup:
        if (auto group = context.model<ChatGroup>(identifier)) {
          markChat(group->backingData().id, true, identifier);
        }
        break;
      case Entity::chatMessage: {
        // The chat that held it before this save is out of date, and so is the one holding it now.
        if (auto previous = chatOf_.find(identifier); previous != chatOf_.end()) {
          const QUuid chatID = previous->second;
          chatOf_.erase(previous);
          dropMessageText(chatID, identifier);
          markChat(chatID, std::nullopt, std::nullopt);
        }
        const auto message = context.model<ChatMessage>(identifier);
        if (!message) break;
        QUuid chatID;
        if (auto contact = message->contact()) {
          chatID = contact->backingData().id;
          markChat(chatID, false, contact->persistentModelID());
        } else if (auto group = message->group()) {
          chatID = group->backingData().id;
          markChat(chatID, true, group->persistentModelID());
        } else {
          break;
        }
        chatOf_[identifier] = chatID;
        // Encoded now, one message, so that the write copies texts and encodes nothing.
        putMessageText(chatID, *message);
        break;
      }
      case Entity::seenEvent:
        if (auto event = context.model<SeenEvent>(identifier)) {
          putRecordText<SeenEvent, SeenRecord>(seenRecords_, *event);
        }
        dirty_.insert(stateFileIndex);
        break;
      case Entity::outboxItem:
        // Encoded now, one item, so that a write copies the queue's texts and encodes none.
        if (auto item = context.model<OutboxItem>(identifier)) {
          putRecordText<OutboxItem, OutboxRecord>(outboxRecords_, *item);
        }
        dirty_.insert(stateFileIndex);
        break;
    }
  }

  for (const PersistentIdentifier& identifier : deleted) {
    const auto found = chatOf_.find(identifier);
    if (found != chatOf_.end()) {
      const QUuid chatID = found->second;
      chatOf_.erase(found);
      if (identifier.entity == Entity::contact || identifier.entity == Entity::chatGroup) {
        const int shard = shardOf(chatID);
        if (auto list = chats_.find(shard); list != chats_.end()) list->second.erase(chatID);
        dirty_.insert(shard);
      } else {
        dropMessageText(chatID, identifier);
        markChat(chatID, std::nullopt, std::nullopt);
      }
    } else if (identifier.entity == Entity::seenEvent) {
      if (seenRecords_) seenRecords_->erase(identifier);
      dirty_.insert(stateFileIndex);
    } else if (identifier.entity == Entity::outboxItem) {
      if (outboxRecords_) outboxRecords_->erase(identifier);
      dirty_.insert(stateFileIndex);
    } else {
      // Something the indexes never knew went: they cannot be trusted any more.
      rebuildCaches();
    }
  }

  if (!writeDelay_) {
    flushQuietly();
  } else if (!pendingWrite_ && !dirty_.empty()) {
    startDelayedWrite(*writeDelay_);
  }
}

void EncryptedStore::markChat(const QUuid& id, std::optional<bool> isGroup,
                              std::optional<PersistentIdentifier> identifier) {
  const int shard = shardOf(id);
  if (identifier) chatOf_[*identifier] = id;
  if (!isGroup) {
    if (CachedChat* entry = cachedChat(id)) entry->head.reset();
  } else {
    // A chat new to the indexes has its messages' texts made whole at the write; a known one
    // keeps them (each message's own save keeps its text current).
    const auto [entry, isNew] = chats_[shard].try_emplace(id);
    if (!isNew && entry->second.isGroup != *isGroup) entry->second.messages.reset();
    entry->second.isGroup = *isGroup;
    entry->second.head.reset();
  }
  dirty_.insert(shard);
}

EncryptedStore::CachedChat* EncryptedStore::cachedChat(const QUuid& id) {
  const auto list = chats_.find(shardOf(id));
  if (list == chats_.end()) return nullptr;
  const auto entry = list->second.find(id);
  return entry == list->second.end() ? nullptr : &entry->second;
}

void EncryptedStore::putMessageText(const QUuid& chatID, const ChatMessage& message) {
  CachedChat* entry = cachedChat(chatID);
  if (!entry || !entry->messages) return;
  try {
    entry->messages->put(message.persistentModelID(), message.backingData().id,
                         MessageRecord::fromModel(message).json());
  } catch (const StoreEncodingError&) {
    // Made again from the model at the write, which then fails as it must.
    entry->messages.reset();
  }
}

void EncryptedStore::dropMessageText(const QUuid& chatID, const PersistentIdentifier& identifier) {
  CachedChat* entry = cachedChat(chatID);
  if (entry && entry->messages) entry->messages->erase(identifier);
}

void EncryptedStore::rebuildCaches() {
  // Built aside and swapped in whole, so that a failure cannot leave emptied indexes behind that a
  // later shard write would take for the truth.
  ModelContext& context = container_->mainContext();
  ChatOf chatOf;
  Chats chats;
  for (const auto& contact : context.fetch<Contact>()) {
    const QUuid& id = contact->backingData().id;
    chatOf[contact->persistentModelID()] = id;
    chats[shardOf(id)][id].isGroup = false;
    for (const auto& message : contact->backingData().messages)
      chatOf[message->persistentModelID()] = id;
  }
  for (const auto& group : context.fetch<ChatGroup>()) {
    const QUuid& id = group->backingData().id;
    chatOf[group->persistentModelID()] = id;
    chats[shardOf(id)][id].isGroup = true;
    for (const auto& message : group->backingData().messages)
      chatOf[message->persistentModelID()] = id;
  }
  chatOf_ = std::move(chatOf);
  keepRoomToGrow(chatOf_);
  chats_ = std::move(chats);
  seenRecords_.reset();
  outboxRecords_.reset();
  for (int index = 0; index <= stateFileIndex; ++index) dirty_.insert(index);
}

// ---- Encoding ----

bool EncryptedStore::prepareChat(const QUuid& id, CachedChat& cached) {
  if (cached.isReady()) return true;
  ModelContext& context = container_->mainContext();
  // The chat's fields come from the model; its messages' texts, when not kept, are made from
  // each message and put in order once.
  const auto texts = [&](const std::vector<std::shared_ptr<ChatMessage>>& messages) {
    std::vector<MessageTexts::Entry> entries;
    entries.reserve(messages.size());
    for (const auto& message : messages) {
      entries.push_back(MessageTexts::Entry{message->persistentModelID(), message->backingData().id,
                                            MessageRecord::fromModel(*message).json()});
    }
    for (const auto& message : messages) chatOf_[message->persistentModelID()] = id;
    return MessageTexts::fromEntries(std::move(entries));
  };
  const auto prepare = [&](const auto& chat, const auto& record) {
    std::optional<MessageTexts> messages;
    if (!cached.messages) messages = texts(chat->backingData().messages);
    if (!cached.head) cached.setFields(record.json(std::vector<const std::string*>{}));
    if (messages) cached.messages = std::move(messages);
  };
  if (cached.isGroup) {
    const auto group = context.fetchUnique<ChatGroup>(id);
    if (!group) return false;
    prepare(group, GroupRecord::fromModel(*group, {}));
  } else {
    const auto contact = context.fetchUnique<Contact>(id);
    if (!contact) return false;
    prepare(contact, ContactRecord::fromModel(*contact, {}));
  }
  return true;
}

std::optional<std::string> EncryptedStore::encodeChat(const QUuid& id, bool isGroup) {
  CachedChat* entry = cachedChat(id);
  CachedChat fresh;
  fresh.isGroup = isGroup;
  CachedChat& cached = entry && entry->isGroup == isGroup ? *entry : fresh;
  if (!prepareChat(id, cached)) return std::nullopt;
  std::string out;
  out.reserve(cached.textSize());
  cached.appendText(out);
  return out;
}

// ---- Writing ----

void EncryptedStore::flush() {
  if (isClosed_) return;
  finishBackgroundWrite(true);
  writeAfterRunning_ = false;
  const std::vector<int> order(dirty_.begin(), dirty_.end());  // ascending: shards, then state
  std::string buffer = takeSpareBuffer();
  const auto [durable, error] = writeInOrder(order, folder_, [&](std::size_t position) {
    const std::size_t start = fillFromPieces(planFile(order[position]), buffer);
    sealInPlaceAndWrite(buffer, start, baseName(order[position]), folder_, key_,
                        FolderSync::byCaller);
  });
  // Nothing in the clear is left to wipe: a file once sealed holds only its box, and filling or
  // sealing wipes the buffer when it fails before that.
  buffer.clear();
  spareBuffers_.push_back(std::move(buffer));
  for (std::size_t i = 0; i < durable; ++i) dirty_.erase(order[i]);
  if (error) {
    noteWriteResult(error);
    answerWaiters(false);
    std::rethrow_exception(error);
  }
  noteWriteResult(nullptr);
  writtenSaves_ = saves_;
  answerWaiters(true);
}

void EncryptedStore::writeInBackground() {
  if (isClosed_) return;
  finishBackgroundWrite(false);
  if (writing_.valid()) {
    writeAfterRunning_ = true;
    return;
  }
  if (dirty_.empty()) return;
  // What changed is encoded here, where the model lives, and each file is handed over as pieces
  // that share the kept texts; copying them into the file, sealing and the disk's syncs are what
  // the writer's thread takes off this one.
  Batch batch;
  batch.files.assign(dirty_.begin(), dirty_.end());  // ascending: shards, then state
  for (int index : batch.files) {
    try {
      batch.plans.push_back(planFile(index));
    } catch (...) {
      noteWriteResult(std::current_exception());
      answerWaiters(false);
      return;
    }
    batch.buffers.push_back(takeSpareBuffer());
  }
  const std::vector<int> files = batch.files;
  if (!wakeup_) wakeup_ = std::make_unique<QObject>();
  QObject* wakeup = wakeup_.get();
  const std::uint64_t number = batchNumber_ + 1;
  std::packaged_task<Batch()> write(
      [this, number, wakeup, batch = std::move(batch), folder = folder_, key = &key_]() mutable {
        Batch done = writeBatch(std::move(batch), folder, *key);
        // Runs on the main thread while the store lives (wakeup_ goes with it, and its posted calls
        // with it), after this task has returned.
        QMetaObject::invokeMethod(
            wakeup,
            [this, number] {
              // A later batch has begun: this one was taken, and its follow-up started.
              if (number != batchNumber_) return;
              finishBackgroundWrite(true);  // unless flush or whenWritten took it already
              if (std::exchange(writeAfterRunning_, false)) writeInBackground();
            },
            Qt::QueuedConnection);
        return done;
      });
  std::future<Batch> written = write.get_future();
  try {
    writer_.post(std::packaged_task<void()>([write = std::move(write)]() mutable { write(); }));
  } catch (...) {
    // No thread for the write: the files stay dirty and the retry writes them.
    noteWriteResult(std::current_exception());
    answerWaiters(false);
    return;
  }
  writing_ = std::move(written);
  batchNumber_ = number;
  for (int index : files) dirty_.erase(index);
  writingSaves_ = saves_;
}

std::string EncryptedStore::takeSpareBuffer() {
  if (spareBuffers_.empty()) return {};
  const auto largest = std::max_element(
      spareBuffers_.begin(), spareBuffers_.end(),
      [](const std::string& a, const std::string& b) { return a.capacity() < b.capacity(); });
  std::string buffer = std::move(*largest);
  spareBuffers_.erase(largest);
  return buffer;
}

EncryptedStore::Batch::~Batch() {
  for (std::string& buffer : buffers) platform::secureWipe(buffer.data(), buffer.size());
}

EncryptedStore::Batch EncryptedStore::writeBatch(Batch batch, const std::filesystem::path& folder,
                                                 const platform::SymmetricKey& key) {
  std::tie(batch.written, batch.error) =
      writeInOrder(batch.files, folder, [&](std::size_t position) {
        const std::size_t start = fillFromPieces(batch.plans[position], batch.buffers[position]);
        batch.plans[position].clear();
        sealInPlaceAndWrite(batch.buffers[position], start, baseName(batch.files[position]),
                            folder, key, FolderSync::byCaller);
      });
  // What is not durable is wiped: the files after a failed one still hold their payloads in the
  // clear.
  for (std::size_t i = batch.written; i < batch.buffers.size(); ++i) {
    platform::secureWipe(batch.buffers[i].data(), batch.buffers[i].size());
  }
  return batch;
}

std::pair<std::size_t, std::exception_ptr> EncryptedStore::writeInOrder(
    const std::vector<int>& files, const std::filesystem::path& folder,
    const std::function<void(std::size_t position)>& writeAt) {
  // Files before `durable` are renamed and their folder synced; those from it up to `position`
  // are renamed only.
  std::size_t durable = 0;
  std::size_t position = 0;
  std::exception_ptr error;
  try {
    for (; position < files.size(); ++position) {
      if (files[position] == stateFileIndex && position > durable) {
        syncFolder(folder);
        durable = position;
      }
      writeAt(position);
    }
  } catch (...) {
    error = std::current_exception();
  }
  // Also after a failure: what was renamed before it is kept once the folder is synced.
  if (position > durable) {
    try {
      syncFolder(folder);
      durable = position;
    } catch (...) {
      if (!error) error = std::current_exception();
    }
  }
  return {durable, error};
}

void EncryptedStore::finishBackgroundWrite(bool wait) {
  if (!writing_.valid()) return;
  if (!wait && writing_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
  Batch done = writing_.get();
  for (std::string& buffer : done.buffers) spareBuffers_.push_back(std::move(buffer));
  if (done.error) {
    for (std::size_t i = done.written; i < done.files.size(); ++i) dirty_.insert(done.files[i]);
    writeAfterRunning_ = false;  // the retry that noteWriteResult schedules writes them
    noteWriteResult(done.error);
    answerWaiters(false);
    return;
  }
  writtenSaves_ = std::max(writtenSaves_, writingSaves_);
  noteWriteResult(nullptr);
  answerWaiters(true);
}

void EncryptedStore::whenWritten(std::function<void(bool written)> then) {
  if (isClosed_) return;
  finishBackgroundWrite(false);
  waiters_.emplace_back(saves_, std::move(then));
  if (isWritten()) answerWaiters(true);
}

void EncryptedStore::answerWaiters(bool written) {
  // Saves that changed no file are on the disk too once nothing is left to write.
  if (written && isWritten()) writtenSaves_ = saves_;
  // Taken out first: a callback may save, write or wait again.
  std::vector<std::function<void(bool)>> answered;
  std::erase_if(waiters_, [&](auto& waiter) {
    if (written && waiter.first > writtenSaves_) return false;
    answered.push_back(std::move(waiter.second));
    return true;
  });
  for (auto& then : answered) then(written);
}

void EncryptedStore::flushQuietly() {
  try {
    flush();
  } catch (...) {
    // Kept dirty; the retry that flush scheduled writes it, and isWriteFailing tells the app.
  }
}

void EncryptedStore::noteWriteResult(std::exception_ptr error) {
  const bool wasFailing = writeFailing_;
  if (error) {
    writeFailing_ = true;
    lastWriteError_ = error;
    retryDelay_ = retryDelay_ ? std::min(*retryDelay_ * 2, longestRetryDelay) : firstRetryDelay;
    if (!pendingWrite_) startDelayedWrite(*retryDelay_);
  } else {
    writeFailing_ = false;
    lastWriteError_ = nullptr;
    retryDelay_.reset();
    // A retry (or delayed write) still waiting has nothing left to do; dropping it lets the next
    // save start its own write after the ordinary delay instead of waiting for a long back-off.
    if (pendingWrite_ && dirty_.empty()) std::exchange(pendingWrite_, nullptr)->cancel();
  }
  if (wasFailing != writeFailing_ && onWriteFailingChanged) onWriteFailingChanged(writeFailing_);
}

std::vector<SharedText> EncryptedStore::planFile(int index) {
  return index == stateFileIndex ? planStateFile() : planShardFile(index);
}

template <typename Model, typename Record>
void EncryptedStore::putRecordText(RecordTexts& texts, const Model& model) {
  if (!texts) return;
  try {
    (*texts)[model.persistentModelID()] =
        std::make_shared<const std::string>(Record::fromModel(model).json());
  } catch (const StoreEncodingError&) {
    // Made again from the models at the write, which then fails as it must.
    texts.reset();
  }
}

template <typename Model, typename Record>
std::vector<SharedText> EncryptedStore::recordTexts(RecordTexts& texts) {
  if (!texts) {
    std::unordered_map<PersistentIdentifier, std::shared_ptr<const std::string>> made;
    for (const auto& model : container_->mainContext().fetch<Model>()) {
      made.emplace(model->persistentModelID(),
                   std::make_shared<const std::string>(Record::fromModel(*model).json()));
    }
    texts = std::move(made);
  }
  std::vector<SharedText> out;
  out.reserve(texts->size());
  for (const auto& entry : *texts) out.push_back(SharedText{entry.second, *entry.second});
  return out;
}

std::vector<SharedText> EncryptedStore::planStateFile() {
  // Each record is encoded once, when its object is saved, and the file is filled from the
  // pieces: the whole payload built first would be one more buffer of several hundred kilobytes
  // (every queued event), fresh from the system and copied once more, on every write; and
  // encoding the whole queue at each write cost a send more the longer the queue.
  const std::vector<SharedText> outbox = recordTexts<OutboxItem, OutboxRecord>(outboxRecords_);
  const std::vector<SharedText> seen = recordTexts<SeenEvent, SeenRecord>(seenRecords_);
  std::vector<SharedText> pieces;
  pieces.reserve(2 * (outbox.size() + seen.size()) + 3);
  appendStatePieces(outbox, seen, pieces);
  return pieces;
}

std::vector<SharedText> EncryptedStore::planShardFile(int index) {
  std::vector<const CachedChat*> contacts;
  std::vector<const CachedChat*> groups;
  if (auto list = chats_.find(index); list != chats_.end()) {
    std::vector<QUuid> gone;
    for (auto& [id, cached] : list->second) {
      if (!prepareChat(id, cached)) {
        gone.push_back(id);
        continue;
      }
      (cached.isGroup ? groups : contacts).push_back(&cached);
    }
    for (const QUuid& id : gone) list->second.erase(id);
  }
  std::vector<SharedText> pieces;
  appendShardPieces(contacts, groups, pieces);
  return pieces;
}

void EncryptedStore::close() {
  observer_.reset();
  if (pendingWrite_) std::exchange(pendingWrite_, nullptr)->cancel();
  if (writing_.valid()) writing_.get();
  waiters_.clear();
  isClosed_ = true;
}

void EncryptedStore::startDelayedWrite(platform::Clock::Duration delay) {
  if (isClosed_) return;
  pendingWrite_ = std::make_shared<platform::CancelHandle>();
  runDelayedWrite(alive_, this, &clock_, delay, pendingWrite_);
}

QCoro::Task<> EncryptedStore::runDelayedWrite(std::weak_ptr<bool> alive, EncryptedStore* store,
                                              platform::Clock* clock,
                                              platform::Clock::Duration delay,
                                              std::shared_ptr<platform::CancelHandle> cancel) {
  QCoro::Task<bool> sleeping = clock->sleep(delay, cancel);
  const bool elapsed = co_await sleeping;
  if (!elapsed || cancel->isCancelled() || alive.expired()) co_return;
  if (store->pendingWrite_ == cancel) store->pendingWrite_.reset();
  // Sealed and synced on the writer's thread like a send's write: a disk slow to sync would
  // otherwise hold the app's thread for as long, every second while saves keep coming.
  store->writeInBackground();
}

}  // namespace ruvo
