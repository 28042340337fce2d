#pragma once

#include <QObject>
#include <QUuid>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QCoroTask>

#include "model/ModelContainer.hpp"
#include "model/ModelTraits.hpp"
#include "platform/Bytes.hpp"
#include "platform/Clock.hpp"
#include "platform/crypto/PlatformCrypto.hpp"
#include "store/AtomicFile.hpp"
#include "store/MessageTexts.hpp"
#include "store/StoreRecords.hpp"
#include "store/WriterThread.hpp"

namespace ruvo {

// The persistent form of the in-memory model container: 16 shard files holding the chats (a
// contact or group with its messages) whose id falls into the shard, and one state file holding
// the outbox and the seen events, each a sealed, padded JSON payload in the "Store" folder.
//
// The type-level operations (files, reading, loading, writing a whole store) share no state and
// may run on any thread. An instance watches every save of the container's main context, marks
// the files that the save made out of date, and rewrites them at once or after its write delay;
// it lives on the main thread and every instance operation runs there.
class EncryptedStore {
 public:
  // A chat that a shard file lists: its kind and the pieces of its record JSON. A shard is
  // written by copying these pieces, so that a save re-encodes only what it changed.
  struct CachedChat {
    bool isGroup = false;
    // The record's text before its messages (up to the list's "[") and after them (from "]"),
    // while the chat's own fields are current.
    std::shared_ptr<const std::string> head;
    std::shared_ptr<const std::string> tail;
    // Its messages' texts while they are known whole; absent, they are made again from the
    // model at the next write.
    std::optional<MessageTexts> messages;

    // True when both pieces are at hand and the record can be written from them.
    bool isReady() const noexcept { return head && messages; }
    // Takes nothing; returns the length of the record's text. Only for a ready chat.
    std::size_t textSize() const noexcept;
    // Takes a target; appends the record's text. Only for a ready chat. Never throws beyond
    // allocation.
    void appendText(std::string& out) const;
    // Takes a list of pieces; appends the record's text as pieces sharing what it is kept in.
    // Only for a ready chat. Never throws beyond allocation.
    void appendPieces(std::vector<SharedText>& out) const;
    // Takes the record's JSON written with no messages; keeps its two sides as the head and
    // tail. Never throws beyond allocation.
    void setFields(const std::string& recordWithoutMessages);
  };
  using ChatOf = std::unordered_map<PersistentIdentifier, QUuid>;
  using ShardChats = std::unordered_map<QUuid, CachedChat, UuidHash>;
  using Chats = std::map<int, ShardChats>;

  // What a load gives: the filled container, the two indexes of change tracking, and a buffer
  // for the first write whose pages the loading thread has touched already (empty after loading
  // an empty store).
  struct Loaded {
    std::shared_ptr<ModelContainer> container;
    ChatOf chatOf;
    Chats chats;
    std::string writeBuffer;
  };

  // The whole store as records: contacts and groups sorted by id text, the state's outbox and
  // seen records by event id.
  struct Contents {
    std::vector<ContactRecord> contacts;
    std::vector<GroupRecord> groups;
    StatePayload state;
  };

  static constexpr int shardCount = 16;
  static constexpr int stateFileIndex = 16;
  static constexpr std::size_t minimumPlaintextSize = 4096;

  // ---- Files (any thread) ----

  // Takes nothing; returns the 17 file names: "shard-00.box" to "shard-15.box", then "state.box".
  static const std::vector<std::string>& fileNames();
  // Takes a file index (0-15 shards, 16 the state file); returns its base name ("shard-03",
  // "state"). Never throws for a valid index.
  static std::string baseName(int index);
  // Takes a base name; returns the associated data "Tavelo/store/1/" + base name. Never throws.
  static Bytes fileAAD(std::string_view baseName);
  // Takes a payload, a base name, an existing folder and the store key; writes base name + ".box"
  // there as one atomic replacement. Throws CryptoError(messageTooLarge) for a payload of 2^32
  // bytes or more (the length prefix cannot hold it), PlatformCryptoError from sealing,
  // std::filesystem::filesystem_error from writing; the previous file then stays whole.
  static void sealAndWrite(ByteView payload, std::string_view baseName,
                           const std::filesystem::path& folder, const platform::SymmetricKey& key);
  // Takes a base name, a folder and the store key; returns the file's JSON payload text. Throws,
  // in this order: filesystem_error (missing or unreadable), CryptoError(malformed) for a file
  // shorter than the magic or a wrong magic, PlatformCryptoError(invalidParameter) for a box
  // under 28 bytes, PlatformCryptoError(authenticationFailure) for a wrong key or name or any
  // changed byte, CryptoError(malformed) for a short plaintext or a length beyond what follows.
  // Each error is also a StoreFileError: its what() names the file and the kind of damage.
  static std::string readPayload(std::string_view baseName, const std::filesystem::path& folder,
                                 const platform::SymmetricKey& key);
  // Takes a base name, a folder and the store key; returns the decoded payload (ShardPayload or
  // StatePayload). Throws as readPayload, then DecodingError (also a StoreFileError) for a
  // payload of another shape.
  template <typename Payload>
  static Payload readFile(std::string_view baseName, const std::filesystem::path& folder,
                          const platform::SymmetricKey& key) {
    const std::string payload = readPayload(baseName, folder, key);
    try {
      return Payload::decode(payload);
    } catch (...) {
      rethrowAsBadRecords(baseName);
    }
  }
  // Takes a folder and the store key; returns every record of the 17 files, sorted. Throws the
  // first error of any file (that of the lowest index); there is no partial result.
  static Contents readAll(const std::filesystem::path& folder, const platform::SymmetricKey& key);
  // Takes the contact and group record texts of one shard; returns the shard payload built from
  // them without parsing them. Never throws beyond allocation.
  static std::string shardJSON(const std::vector<const std::string*>& contactPieces,
                               const std::vector<const std::string*>& groupPieces);
  // Takes texts and a target; appends the texts joined by single commas. Never throws.
  static void appendJoined(const std::vector<const std::string*>& pieces, std::string& target);
  // As shardJSON, appended to `out`; shardJSONSize gives the length it appends.
  static void appendShardJSON(const std::vector<const std::string*>& contactPieces,
                              const std::vector<const std::string*>& groupPieces, std::string& out);
  static std::size_t shardJSONSize(const std::vector<const std::string*>& contactPieces,
                                   const std::vector<const std::string*>& groupPieces);
  // As shardJSONSize, for ready chats.
  static std::size_t shardJSONSize(const std::vector<const CachedChat*>& contacts,
                                   const std::vector<const CachedChat*>& groups);
  // Takes the outbox and seen record texts; returns the state payload built from them without
  // parsing them, as StatePayload::json writes it. Never throws beyond allocation.
  static std::string stateJSON(const std::vector<const std::string*>& outboxPieces,
                               const std::vector<const std::string*>& seenPieces);
  // As stateJSON, appended to `out`; stateJSONSize gives the length it appends.
  static void appendStateJSON(const std::vector<const std::string*>& outboxPieces,
                              const std::vector<const std::string*>& seenPieces, std::string& out);
  static std::size_t stateJSONSize(const std::vector<const std::string*>& outboxPieces,
                                   const std::vector<const std::string*>& seenPieces);

  // Takes ready chats; appends the shard payload as pieces (see SharedText). Never throws beyond
  // allocation.
  static void appendShardPieces(const std::vector<const CachedChat*>& contacts,
                                const std::vector<const CachedChat*>& groups,
                                std::vector<SharedText>& out);
  // Takes the outbox and seen record texts; appends the state payload as pieces.
  static void appendStatePieces(const std::vector<SharedText>& outbox,
                                const std::vector<SharedText>& seen, std::vector<SharedText>& out);
  // Takes pieces and a buffer; puts payloadOffset bytes and the pieces' texts in order into the
  // buffer from the position it returns, ready for sealInPlaceAndWrite: the first address in the
  // buffer aligned for a direct write (see directWriteAlignment), the buffer grown to have room
  // for the whole file from there. Never throws beyond allocation (the buffer is then wiped).
  static std::size_t fillFromPieces(const std::vector<SharedText>& pieces, std::string& file);

  // Where the payload starts in a file made in place (sealInPlaceAndWrite): after the magic, the
  // nonce and the length prefix.
  static constexpr std::size_t payloadOffset = 20;
  // Takes a payload size; returns the size of the padded plaintext that holds it, length prefix
  // included. Never throws.
  static std::size_t paddedPlaintextSize(std::size_t payloadSize);
  // Takes a payload size; returns the size of its whole file. Never throws.
  static std::size_t fileSizeFor(std::size_t payloadSize);
  // Takes a buffer holding, from `start`, payloadOffset bytes of any value followed by the
  // payload, a base name, an existing folder and the store key; pads and seals the payload where
  // it lies and writes the buffer from `start` as base name + ".box", as sealAndWrite does,
  // syncing the folder unless `sync` leaves that to the caller. The buffer then holds the file
  // from `start` (reserve start + fileSizeFor(payload size) beforehand and it never moves); on
  // failure it is wiped. Throws as sealAndWrite.
  static void sealInPlaceAndWrite(std::string& file, std::size_t start, std::string_view baseName,
                                  const std::filesystem::path& folder,
                                  const platform::SymmetricKey& key,
                                  FolderSync sync = FolderSync::afterRename);

  // ---- Loading and whole-store writing (any thread) ----

  // Takes the store folder and key; returns a new container holding every object of the store
  // with the indexes of change tracking. First makes the folder that holds the store (the app's
  // data folder) and the store folder private (0700), and removes what writers killed in the
  // middle left (temporary files in the folder, staging folders beside it); when nothing exists
  // at the folder an empty store is written then. Throws the first error of that removal, of
  // writing, reading (one missing, damaged or foreign file fails the load) or saving; no store file
  // is repaired or deleted.
  static Loaded load(const std::filesystem::path& folder, const platform::SymmetricKey& key);
  // Takes records and a context; makes and inserts the model objects (chats with their messages)
  // without saving. Never throws beyond allocation.
  static void insertRecords(const std::vector<ContactRecord>& contacts,
                            const std::vector<GroupRecord>& groups,
                            const std::vector<OutboxRecord>& outbox,
                            const std::vector<SeenRecord>& seen, ModelContext& context);
  // As above, consuming the records: their bytes move into the models.
  static void insertRecords(Contents&& contents, ModelContext& context);
  // Takes records, a state payload, a target folder that must not exist and the store key; writes
  // the 17 files into a private staging folder beside the target (missing folders above it are
  // made private too) and moves it into place without ever replacing anything. Throws
  // filesystem_error (also when the target exists) or a sealing error; the staging folder is
  // removed on failure and the target is never half written.
  static void writeAll(const std::vector<ContactRecord>& contacts,
                       const std::vector<GroupRecord>& groups, const StatePayload& state,
                       const std::filesystem::path& folder, const platform::SymmetricKey& key);

  // ---- The live store (main thread) ----

  // Takes the folder, the store key, the loaded container and indexes, and the clock of the
  // delayed write; starts observing the main context's saves. Never throws beyond allocation.
  EncryptedStore(std::filesystem::path folder, platform::SymmetricKey key,
                 std::shared_ptr<ModelContainer> container, ChatOf chatOf, Chats chats,
                 platform::Clock& clock = platform::Clock::system());
  // Takes a load result; as above.
  EncryptedStore(std::filesystem::path folder, platform::SymmetricKey key, Loaded loaded,
                 platform::Clock& clock = platform::Clock::system());
  EncryptedStore(const EncryptedStore&) = delete;
  EncryptedStore& operator=(const EncryptedStore&) = delete;
  // Stops observing and cancels a waiting write; writes nothing.
  ~EncryptedStore();

  // Absent: every save is written at once. Present: a save of a quiet time starts one write
  // this long later, which also covers the saves made while it waits; that write runs as
  // writeInBackground does, so the main thread never waits for the disk's syncs.
  std::optional<platform::Clock::Duration> writeDelay() const noexcept { return writeDelay_; }
  void setWriteDelay(std::optional<platform::Clock::Duration> delay) noexcept {
    writeDelay_ = delay;
  }

  // Takes nothing; waits for the write that writeInBackground started, if one runs, then writes
  // every dirty file now (those that write left unwritten among them), shards 0 to 15 then the
  // state file (see writeInOrder). Throws the first of its own writes' errors: that file and every
  // later one stay dirty (those before it too when their folder cannot be synced), and a retry is
  // scheduled. Does nothing on a closed store.
  void flush();
  // Takes nothing; makes every dirty file's payload here and hands the files to a thread of their
  // own that seals and writes them as flush does, in the same order, and returns. While such a
  // write runs, files made dirty meanwhile wait for it and go with the next one, started when it
  // ends. Never throws beyond allocation (a failed write is as a failed flush: the files stay
  // dirty, a retry is scheduled, and isWriteFailing holds). Does nothing on a closed store.
  void writeInBackground();
  // Takes a callback; calls it on the main thread with true once everything saved before this
  // call is on the disk, or with false when a write fails first (what was not written stays
  // dirty and is retried). Calls it at once when nothing saved waits to be written. Never calls
  // it after close or destruction. Never throws beyond allocation.
  void whenWritten(std::function<void(bool written)> then);
  // True from writeInBackground's start of a write until the main thread has taken its result.
  bool isWriting() const noexcept { return writing_.valid(); }
  // True when every save is on the disk: nothing dirty and no write running.
  bool isWritten() const noexcept { return dirty_.empty() && !writing_.valid(); }
  // Takes nothing; stops observing and writing for good, after waiting for the write that
  // writeInBackground started; writes nothing else. Never throws.
  void close();
  bool isClosed() const noexcept { return isClosed_; }

  // True from a failed write until the next write that leaves nothing dirty. While it holds, the
  // dirty files are retried on their own with a back-off from 1 s doubling to 60 s.
  bool isWriteFailing() const noexcept { return writeFailing_; }
  // The error of the last failed write, or null.
  std::exception_ptr lastWriteError() const noexcept { return lastWriteError_; }
  // Called whenever isWriteFailing changes.
  std::function<void(bool failing)> onWriteFailingChanged;

  // Takes nothing; returns the indices of the files waiting to be written. Never throws.
  const std::set<int>& dirtyFiles() const noexcept { return dirty_; }
  const std::shared_ptr<ModelContainer>& container() const noexcept { return container_; }
  const std::filesystem::path& folder() const noexcept { return folder_; }

  // Takes a chat id and its kind; returns the compact JSON of its record with all its messages,
  // or nothing when the main context holds no such chat. Fills the message caches. Throws
  // StoreEncodingError for a date that JSON cannot hold; nothing is cached for that message.
  std::optional<std::string> encodeChat(const QUuid& id, bool isGroup);

  static constexpr platform::Clock::Duration firstRetryDelay = std::chrono::seconds(1);
  static constexpr platform::Clock::Duration longestRetryDelay = std::chrono::seconds(60);

 private:
  class Observation;

  // Takes a chat's id and its cache entry; makes what is missing of its pieces from the model.
  // Returns false when the main context holds no such chat. Throws StoreEncodingError; the
  // entry then stays as it was.
  bool prepareChat(const QUuid& id, CachedChat& cached);
  // Takes a chat's id and one of its messages; puts the message's text into the chat's entry
  // when that holds its messages' texts (an encoding error drops them, to be made again and
  // fail at the write). Never throws beyond allocation.
  void putMessageText(const QUuid& chatID, const ChatMessage& message);
  // Takes a chat's id and a message identifier; takes the message's text out of the chat's entry.
  void dropMessageText(const QUuid& chatID, const PersistentIdentifier& identifier);
  CachedChat* cachedChat(const QUuid& id);
  // Called in a handler: throws the error in hand, a DecodingError as one that also names the
  // file base name + ".box".
  [[noreturn]] static void rethrowAsBadRecords(std::string_view baseName);
  void handleSave(const std::vector<PersistentIdentifier>& changed,
                  const std::vector<PersistentIdentifier>& deleted);
  void markChat(const QUuid& id, std::optional<bool> isGroup,
                std::optional<PersistentIdentifier> identifier);
  void rebuildCaches();
  // Takes a file index; returns that file's payload as pieces that share the kept texts, so that
  // copying them into the file's buffer can happen on the writer's thread. Throws as encoding
  // does.
  std::vector<SharedText> planFile(int index);
  std::vector<SharedText> planStateFile();
  std::vector<SharedText> planShardFile(int index);
  void flushQuietly();
  // What a write off the main thread did: the files (by index) of its batch, how many of them it
  // wrote before an error stopped it, and the buffers to use again.
  struct Batch {
    Batch() = default;
    Batch(Batch&&) = default;
    Batch& operator=(Batch&&) = default;
    // Buffers still held are wiped: unwritten ones hold their payloads in the clear.
    ~Batch();
    std::vector<int> files;
    // Each file's payload pieces, dropped once copied into its buffer.
    std::vector<std::vector<SharedText>> plans;
    std::vector<std::string> buffers;
    std::size_t written = 0;
    std::exception_ptr error;
  };
  // Takes a batch; seals and writes its files in order, stopping at the first error. Runs on the
  // writer's thread; touches nothing of the store but the folder and key.
  static Batch writeBatch(Batch batch, const std::filesystem::path& folder,
                          const platform::SymmetricKey& key);
  // Takes the indexes of the files of one write in ascending order (shards, then the state file),
  // the store folder and a function that writes the file at a position of that list without
  // syncing the folder; writes them in order and syncs the folder once before the state file and
  // once at the end, so the state file never lasts through a crash without the shards written
  // before it, at two folder syncs per write rather than one per file. Returns how many leading
  // files are durable (after a failure, those renamed before it once the folder is synced) and
  // the error that stopped it (none when all are).
  static std::pair<std::size_t, std::exception_ptr> writeInOrder(
      const std::vector<int>& files, const std::filesystem::path& folder,
      const std::function<void(std::size_t position)>& writeAt);
  // Waits for the write off the main thread when `wait` (else only takes it when it is over),
  // returns its buffers, keeps what it did not write dirty and tells the waiters.
  void finishBackgroundWrite(bool wait);
  // Takes whether the last write succeeded; calls with true the waiters whose saves are now all
  // on the disk, or with false every waiter.
  void answerWaiters(bool written);
  void startDelayedWrite(platform::Clock::Duration delay);
  void noteWriteResult(std::exception_ptr error);
  static QCoro::Task<> runDelayedWrite(std::weak_ptr<bool> alive, EncryptedStore* store,
                                       platform::Clock* clock, platform::Clock::Duration delay,
                                       std::shared_ptr<platform::CancelHandle> cancel);

  std::shared_ptr<ModelContainer> container_;
  std::filesystem::path folder_;
  platform::SymmetricKey key_;
  ChatOf chatOf_;
  Chats chats_;
  // The state file's record texts, each made once when its object is saved (absent: made again
  // from the models at the next write).
  using RecordTexts =
      std::optional<std::unordered_map<PersistentIdentifier, std::shared_ptr<const std::string>>>;
  RecordTexts seenRecords_;
  RecordTexts outboxRecords_;
  // Takes a kept list and a saved object of the state file; puts the object's record text in the
  // list (an encoding error drops the list, to be made again and fail at the write).
  template <typename Model, typename Record>
  static void putRecordText(RecordTexts& texts, const Model& model);
  // Takes a kept list and a model type; returns the list's texts, making them from the main
  // context's objects of that type when the list is absent. Throws StoreEncodingError.
  template <typename Model, typename Record>
  std::vector<SharedText> recordTexts(RecordTexts& texts);
  std::set<int> dirty_;
  // The buffers files are made and sealed in, kept between writes (one per file of a batch off
  // the main thread): their pages stay mapped and their capacity fits the largest file so far,
  // so a write neither grows a buffer nor faults in fresh pages.
  std::vector<std::string> spareBuffers_;
  // Takes nothing; returns the largest spare buffer, or an empty one.
  std::string takeSpareBuffer();
  // The write off the main thread while it runs, and the saves it covers (by count).
  std::future<Batch> writing_;
  std::uint64_t writingSaves_ = 0;
  std::uint64_t batchNumber_ = 0;
  // Saves seen, the count of those on the disk, and whether more files are to follow the
  // running write.
  std::uint64_t saves_ = 0;
  std::uint64_t writtenSaves_ = 0;
  bool writeAfterRunning_ = false;
  // Callbacks of whenWritten, with the save count each waits for.
  std::vector<std::pair<std::uint64_t, std::function<void(bool)>>> waiters_;
  // Takes the writer thread's "done" to the main thread; destroyed with the store.
  std::unique_ptr<QObject> wakeup_;
  std::unique_ptr<Observation> observer_;
  std::optional<platform::Clock::Duration> writeDelay_;
  std::shared_ptr<platform::CancelHandle> pendingWrite_;
  bool isClosed_ = false;
  platform::Clock& clock_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool writeFailing_ = false;
  std::exception_ptr lastWriteError_;
  std::optional<platform::Clock::Duration> retryDelay_;
  // Last, so that it ends first: the store waits for its write, then the thread goes.
  WriterThread writer_;
};

}  // namespace ruvo
