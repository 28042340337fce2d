#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "model/ModelTraits.hpp"
#include "model/PersistentIdentifier.hpp"

namespace ruvo {

class ModelContainer;

// What a fetch asks for: a match on the unique field (answered from the hash index), a condition
// on the fields, and an order ("comes before"; the sort is stable). All three are optional; with
// none, every object comes back in insertion order.
template <typename T>
struct FetchDescriptor {
  std::optional<typename ModelTraits<T>::Key> uniqueKey;
  std::function<bool(const T&)> predicate;
  std::function<bool(const T&, const T&)> sortBy;
};

// The notice a context posts after a save that changed something. A deleted identifier still
// tells its entity.
struct DidSave {
  std::vector<PersistentIdentifier> inserted;
  std::vector<PersistentIdentifier> updated;
  std::vector<PersistentIdentifier> deleted;
};

// A working view on a container's objects with its own change log since its last save: insert,
// delete with cascade, fetch, count, save with a synchronous did-save notice, rollback. Inserting
// an object whose unique field matches a live object updates that object instead (upsert).
class ModelContext {
 public:
  using DidSaveObserver = std::function<void(const DidSave&)>;

  explicit ModelContext(ModelContainer& container);
  ModelContext(const ModelContext&) = delete;
  ModelContext& operator=(const ModelContext&) = delete;
  // Rolls back what was not saved.
  ~ModelContext();

  // Takes nothing; returns the container. Never throws.
  ModelContainer& container() noexcept { return container_; }

  // Takes a new object; returns the live object that now holds its values: the object itself, or
  // on a unique clash the existing object, updated with the newcomer's fields (a chat also takes
  // the newcomer's messages). A chat's messages come in with it. Never throws.
  template <typename T>
  std::shared_ptr<T> insert(std::shared_ptr<T> model);
  // Takes an object; deletes it (a chat with all its messages; a message leaves its chat's list).
  // An object inserted since the last save simply goes. Never throws.
  template <typename T>
  void remove(const std::shared_ptr<T>& model);
  // Takes a condition; deletes every match in one step; returns how many. Never throws.
  template <typename T>
  std::size_t removeAll(const std::function<bool(const T&)>& predicate = {});

  // Takes a descriptor; returns the matching live objects. Throws what the predicate throws.
  template <typename T>
  std::vector<std::shared_ptr<T>> fetch(const FetchDescriptor<T>& descriptor = {}) const;
  // Takes a descriptor; returns how many live objects match. Throws what the predicate throws.
  template <typename T>
  std::size_t fetchCount(const FetchDescriptor<T>& descriptor = {}) const;
  // Takes a unique field value; returns the live object holding it, or nullptr. Never throws.
  template <typename T>
  std::shared_ptr<T> fetchUnique(const typename ModelTraits<T>::Key& key) const;
  // Takes an identifier; returns the live object of that type, or nullptr. Never throws.
  template <typename T>
  std::shared_ptr<T> model(const PersistentIdentifier& identifier) const;

  // Takes nothing; returns whether anything changed since the last save. Never throws.
  bool hasChanges() const noexcept;
  // Takes nothing; commits the change log and, when it held anything, calls every did-save
  // observer synchronously with the inserted, updated and deleted identifiers. Throws what an
  // observer throws (the save itself is done by then).
  void save();
  // Takes nothing; restores every object to its state at the last save: inserted objects leave,
  // deleted ones come back, changed fields take their old values. Never throws.
  void rollback() noexcept;

  // Takes an observer; returns a token for removeDidSaveObserver. Never throws.
  std::uint64_t addDidSaveObserver(DidSaveObserver observer);
  // Takes a token; removes that observer. Never throws.
  void removeDidSaveObserver(std::uint64_t token);

  // Takes an object of this context about to change; records its state for rollback and marks
  // it updated. Called by the models' setters.
  template <typename T>
  void noteChange(T& model);
  // Takes a chat of this context whose message list is about to change other than by appending;
  // keeps the list as it was at the last save for rollback. Called by the chats.
  template <typename T>
  void willReshapeMessages(T& chat);

 private:
  template <typename T>
  struct Snapshot {
    std::shared_ptr<T> object;
    // A chat's snapshot leaves its messages out while the list has only grown at its end (a
    // copy per change would cost the whole chat on every send): the length tells the old list.
    typename T::Data data;
    std::size_t messagesLength = 0;
    bool messagesKept = true;
  };
  template <typename T>
  using Snapshots = std::unordered_map<std::uint64_t, Snapshot<T>>;

  template <typename T>
  Snapshots<T>& snapshots() {
    return std::get<Snapshots<T>>(snapshots_);
  }
  template <typename T>
  void takeSnapshot(T& model);
  template <typename T>
  void registerLive(const std::shared_ptr<T>& model);
  template <typename T>
  void unregisterLive(T& model);
  template <typename T>
  void upsert(T& existing, T& newcomer);
  template <typename T>
  void removeObject(const std::shared_ptr<T>& model, bool leaveChat);
  template <typename T>
  void restoreSnapshots();
  template <typename T>
  void detachInserted(std::uint64_t serial);
  template <typename F>
  static void forEntity(Entity entity, F&& visit);
  void clearLog();

  ModelContainer& container_;
  std::vector<PersistentIdentifier> insertedOrder_;
  std::vector<PersistentIdentifier> updatedOrder_;
  std::vector<PersistentIdentifier> deletedOrder_;
  std::unordered_set<PersistentIdentifier> inserted_;
  std::unordered_set<PersistentIdentifier> updated_;
  std::unordered_set<PersistentIdentifier> deleted_;
  std::tuple<Snapshots<Contact>, Snapshots<ChatMessage>, Snapshots<ChatGroup>,
             Snapshots<OutboxItem>, Snapshots<SeenEvent>>
      snapshots_;
  std::vector<std::pair<std::uint64_t, DidSaveObserver>> observers_;
  std::uint64_t nextObserverToken_ = 1;
};

}  // namespace ruvo
