#include "model/ModelContext.hpp"

#include <algorithm>
#include <type_traits>

#include "model/ModelContainer.hpp"

namespace ruvo {

namespace {

template <typename T>
constexpr bool isChat = std::is_same_v<T, Contact> || std::is_same_v<T, ChatGroup>;

}  // namespace

ModelContext::ModelContext(ModelContainer& container) : container_(container) {}

ModelContext::~ModelContext() { rollback(); }

template <typename F>
void ModelContext::forEntity(Entity entity, F&& visit) {
  switch (entity) {
    case Entity::contact:
      visit.template operator()<Contact>();
      break;
    case Entity::chatMessage:
      visit.template operator()<ChatMessage>();
      break;
    case Entity::chatGroup:
      visit.template operator()<ChatGroup>();
      break;
    case Entity::outboxItem:
      visit.template operator()<OutboxItem>();
      break;
    case Entity::seenEvent:
      visit.template operator()<SeenEvent>();
      break;
  }
}

template <typename T>
void ModelContext::takeSnapshot(T& model) {
  auto& taken = snapshots<T>();
  const std::uint64_t serial = model.identifier_.serial;
  if (taken.contains(serial)) return;
  if constexpr (isChat<T>) {
    auto messages = std::move(model.data_.messages);
    Snapshot<T> snapshot{model.shared_from_this(), model.data_, messages.size(), false};
    model.data_.messages = std::move(messages);
    taken.emplace(serial, std::move(snapshot));
  } else {
    taken.emplace(serial, Snapshot<T>{model.shared_from_this(), model.data_});
  }
}

template <typename T>
void ModelContext::willReshapeMessages(T& chat) {
  auto& taken = snapshots<T>();
  auto found = taken.find(chat.identifier_.serial);
  if (found == taken.end() || found->second.messagesKept) return;
  // Only appends came since the snapshot: the old list is the front of the present one.
  const auto& present = chat.data_.messages;
  found->second.data.messages.assign(
      present.begin(), present.begin() + static_cast<std::ptrdiff_t>(found->second.messagesLength));
  found->second.messagesKept = true;
}

template <typename T>
void ModelContext::noteChange(T& model) {
  const PersistentIdentifier& id = model.identifier_;
  // A change to an object inserted since the last save is part of its insertion.
  if (inserted_.contains(id)) return;
  takeSnapshot(model);
  if (updated_.insert(id).second) updatedOrder_.push_back(id);
}

template <typename T>
void ModelContext::registerLive(const std::shared_ptr<T>& model) {
  auto& registry = container_.registry<T>();
  if (model->insertionOrder_ == 0) model->insertionOrder_ = container_.nextInsertionOrder_++;
  registry.bySerial.emplace(model->identifier_.serial, model);
  registry.byKey[ModelTraits<T>::key(*model)] = model.get();
  registry.inOrder.emplace(model->insertionOrder_, model.get());
}

template <typename T>
void ModelContext::unregisterLive(T& model) {
  auto& registry = container_.registry<T>();
  registry.inOrder.erase(model.insertionOrder_);
  auto key = registry.byKey.find(ModelTraits<T>::key(model));
  if (key != registry.byKey.end() && key->second == &model) registry.byKey.erase(key);
  registry.bySerial.erase(model.identifier_.serial);  // may release the last owner: do it last
}

template <typename T>
std::shared_ptr<T> ModelContext::insert(std::shared_ptr<T> model) {
  if (!model) return nullptr;
  auto& registry = container_.registry<T>();
  if (registry.bySerial.contains(model->identifier_.serial)) return model;

  auto clash = registry.byKey.find(ModelTraits<T>::key(*model));
  if (clash != registry.byKey.end()) {
    std::shared_ptr<T> existing = clash->second->shared_from_this();
    upsert(*existing, *model);
    return existing;
  }

  registerLive(model);
  model->context_ = this;
  const PersistentIdentifier id = model->identifier_;
  if (deleted_.erase(id) > 0) {
    // Deleted and inserted again before a save: to the store it was only changed.
    if (updated_.insert(id).second) updatedOrder_.push_back(id);
  } else {
    inserted_.insert(id);
    insertedOrder_.push_back(id);
  }

  if constexpr (isChat<T>) {
    const auto messages = model->data_.messages;  // a copy: an upsert may edit the list
    for (const auto& message : messages) insert(message);
  }
  return model;
}

template <typename T>
void ModelContext::upsert(T& existing, T& newcomer) {
  existing.willWrite();
  if constexpr (isChat<T>) {
    auto kept = std::move(existing.data_.messages);
    existing.data_ = newcomer.data_;
    existing.data_.messages = std::move(kept);
    // The newcomer's messages move over; nothing the existing chat held is dropped.
    const auto incoming = newcomer.data_.messages;
    for (const auto& message : incoming) {
      if constexpr (std::is_same_v<T, Contact>) {
        message->setContact(existing.shared_from_this());
      } else {
        message->setGroup(existing.shared_from_this());
      }
    }
  } else if constexpr (std::is_same_v<T, ChatMessage>) {
    auto newContact = newcomer.data_.contact.lock();
    auto newGroup = newcomer.data_.group.lock();
    const auto keptContact = existing.data_.contact;
    const auto keptGroup = existing.data_.group;
    existing.data_ = newcomer.data_;
    existing.data_.contact = keptContact;
    existing.data_.group = keptGroup;
    // The newcomer's chat, if it named one, now holds the existing message in its place.
    if (newContact) {
      newContact->detachMessage(&newcomer);
      newcomer.data_.contact.reset();
      existing.setContact(newContact);
    }
    if (newGroup) {
      newGroup->detachMessage(&newcomer);
      newcomer.data_.group.reset();
      existing.setGroup(newGroup);
    }
  } else {
    existing.data_ = newcomer.data_;
  }
  for (int field = 0; field < T::fieldCount; ++field) existing.registrar_.mutated(field);
}

template <typename T>
void ModelContext::removeObject(const std::shared_ptr<T>& model, bool leaveChat) {
  auto& registry = container_.registry<T>();
  if (!registry.bySerial.contains(model->identifier_.serial)) return;
  const PersistentIdentifier id = model->identifier_;
  const bool wasInserted = inserted_.contains(id);
  if (!wasInserted) takeSnapshot(*model);

  if constexpr (isChat<T>) {
    // Cascade: the messages go with their chat, which keeps its list for a rollback.
    const auto messages = model->data_.messages;
    for (const auto& message : messages) removeObject(message, false);
  }
  if constexpr (std::is_same_v<T, ChatMessage>) {
    if (leaveChat) {
      if (auto contact = model->data_.contact.lock()) contact->detachMessage(model.get());
      if (auto group = model->data_.group.lock()) group->detachMessage(model.get());
      model->data_.contact.reset();
      model->data_.group.reset();
    }
  }

  unregisterLive(*model);
  if (wasInserted) {
    inserted_.erase(id);
    model->context_ = nullptr;
  } else {
    updated_.erase(id);
    if (deleted_.insert(id).second) deletedOrder_.push_back(id);
  }
}

template <typename T>
void ModelContext::remove(const std::shared_ptr<T>& model) {
  if (model) removeObject(model, true);
}

template <typename T>
std::size_t ModelContext::removeAll(const std::function<bool(const T&)>& predicate) {
  FetchDescriptor<T> descriptor;
  descriptor.predicate = predicate;
  const auto matches = fetch(descriptor);
  for (const auto& model : matches) remove(model);
  return matches.size();
}

template <typename T>
std::vector<std::shared_ptr<T>> ModelContext::fetch(const FetchDescriptor<T>& descriptor) const {
  const auto& registry = container_.registry<T>();
  std::vector<std::shared_ptr<T>> out;
  auto consider = [&](T* model) {
    if (!descriptor.predicate || descriptor.predicate(*model)) {
      out.push_back(model->shared_from_this());
    }
  };
  if (descriptor.uniqueKey) {
    auto found = registry.byKey.find(*descriptor.uniqueKey);
    if (found != registry.byKey.end()) consider(found->second);
  } else {
    for (const auto& entry : registry.inOrder) consider(entry.second);
  }
  if (descriptor.sortBy) {
    std::stable_sort(out.begin(), out.end(),
                     [&](const auto& a, const auto& b) { return descriptor.sortBy(*a, *b); });
  }
  return out;
}

template <typename T>
std::size_t ModelContext::fetchCount(const FetchDescriptor<T>& descriptor) const {
  const auto& registry = container_.registry<T>();
  if (descriptor.uniqueKey) {
    auto found = registry.byKey.find(*descriptor.uniqueKey);
    if (found == registry.byKey.end()) return 0;
    return !descriptor.predicate || descriptor.predicate(*found->second) ? 1 : 0;
  }
  if (!descriptor.predicate) return registry.inOrder.size();
  std::size_t count = 0;
  for (const auto& entry : registry.inOrder) count += descriptor.predicate(*entry.second) ? 1 : 0;
  return count;
}

template <typename T>
std::shared_ptr<T> ModelContext::fetchUnique(const typename ModelTraits<T>::Key& key) const {
  const auto& registry = container_.registry<T>();
  auto found = registry.byKey.find(key);
  return found == registry.byKey.end() ? nullptr : found->second->shared_from_this();
}

template <typename T>
std::shared_ptr<T> ModelContext::model(const PersistentIdentifier& identifier) const {
  if (identifier.entity != ModelTraits<T>::entity) return nullptr;
  const auto& registry = container_.registry<T>();
  auto found = registry.bySerial.find(identifier.serial);
  return found == registry.bySerial.end() ? nullptr : found->second;
}

bool ModelContext::hasChanges() const noexcept {
  return !inserted_.empty() || !updated_.empty() || !deleted_.empty();
}

namespace {

// Takes a hash table; empties it. Clearing one zeroes every bucket even when it holds nothing, and
// a table that once held a whole store (a load) keeps its buckets: a save would pay for them.
template <typename Table>
void emptyTable(Table& table) {
  if (table.empty()) return;
  if (table.bucket_count() > 1024) {
    table = Table();
  } else {
    table.clear();
  }
}

}  // namespace

void ModelContext::clearLog() {
  insertedOrder_.clear();
  updatedOrder_.clear();
  deletedOrder_.clear();
  emptyTable(inserted_);
  emptyTable(updated_);
  emptyTable(deleted_);
  std::apply([](auto&... maps) { (emptyTable(maps), ...); }, snapshots_);
}

void ModelContext::save() {
  DidSave notice;
  ModelContext* main = &container_.mainContext();
  for (const auto& id : insertedOrder_) {
    if (!inserted_.contains(id)) continue;
    notice.inserted.push_back(id);
    // Saved objects live on in the main context, whatever context brought them in.
    forEntity(id.entity, [&]<typename T>() {
      if (auto object = model<T>(id)) object->context_ = main;
    });
  }
  for (const auto& id : updatedOrder_) {
    if (updated_.contains(id)) notice.updated.push_back(id);
  }
  for (const auto& id : deletedOrder_) {
    if (!deleted_.contains(id)) continue;
    notice.deleted.push_back(id);
    forEntity(id.entity, [&]<typename T>() {
      auto& taken = snapshots<T>();
      if (auto found = taken.find(id.serial); found != taken.end()) {
        found->second.object->context_ = nullptr;
      }
    });
  }
  clearLog();
  if (notice.inserted.empty() && notice.updated.empty() && notice.deleted.empty()) return;
  const auto observers = observers_;  // an observer may add or remove observers
  for (const auto& entry : observers) entry.second(notice);
}

template <typename T>
void ModelContext::detachInserted(std::uint64_t serial) {
  auto& registry = container_.registry<T>();
  auto found = registry.bySerial.find(serial);
  if (found == registry.bySerial.end()) return;
  std::shared_ptr<T> object = found->second;
  unregisterLive(*object);
  object->context_ = nullptr;
}

template <typename T>
void ModelContext::restoreSnapshots() {
  auto& registry = container_.registry<T>();
  for (auto& [serial, snapshot] : snapshots<T>()) {
    T& object = *snapshot.object;
    if constexpr (isChat<T>) {
      if (!snapshot.messagesKept) {
        auto messages = std::move(object.data_.messages);
        messages.resize(snapshot.messagesLength);
        snapshot.data.messages = std::move(messages);
      }
    }
    object.data_ = std::move(snapshot.data);
    if (!registry.bySerial.contains(serial)) registerLive(snapshot.object);
  }
  for (auto& entry : snapshots<T>()) {
    for (int field = 0; field < T::fieldCount; ++field) {
      entry.second.object->registrar_.mutated(field);
    }
  }
}

void ModelContext::rollback() noexcept {
  // Inserted objects leave first, so that a deleted object with the same unique value can take
  // its index entry back.
  for (const auto& id : insertedOrder_) {
    if (!inserted_.contains(id)) continue;
    forEntity(id.entity, [&]<typename T>() { detachInserted<T>(id.serial); });
  }
  restoreSnapshots<Contact>();
  restoreSnapshots<ChatMessage>();
  restoreSnapshots<ChatGroup>();
  restoreSnapshots<OutboxItem>();
  restoreSnapshots<SeenEvent>();
  clearLog();
}

std::uint64_t ModelContext::addDidSaveObserver(DidSaveObserver observer) {
  const std::uint64_t token = nextObserverToken_++;
  observers_.emplace_back(token, std::move(observer));
  return token;
}

void ModelContext::removeDidSaveObserver(std::uint64_t token) {
  std::erase_if(observers_, [&](const auto& entry) { return entry.first == token; });
}

#define RUVO_INSTANTIATE_CONTEXT(T)                                                           \
  template std::shared_ptr<T> ModelContext::insert<T>(std::shared_ptr<T>);                    \
  template void ModelContext::remove<T>(const std::shared_ptr<T>&);                           \
  template std::size_t ModelContext::removeAll<T>(const std::function<bool(const T&)>&);      \
  template std::vector<std::shared_ptr<T>> ModelContext::fetch<T>(const FetchDescriptor<T>&)  \
      const;                                                                                  \
  template std::size_t ModelContext::fetchCount<T>(const FetchDescriptor<T>&) const;          \
  template std::shared_ptr<T> ModelContext::fetchUnique<T>(const ModelTraits<T>::Key&) const; \
  template std::shared_ptr<T> ModelContext::model<T>(const PersistentIdentifier&) const;      \
  template void ModelContext::noteChange<T>(T&);

RUVO_INSTANTIATE_CONTEXT(Contact)
RUVO_INSTANTIATE_CONTEXT(ChatMessage)
RUVO_INSTANTIATE_CONTEXT(ChatGroup)
RUVO_INSTANTIATE_CONTEXT(OutboxItem)
RUVO_INSTANTIATE_CONTEXT(SeenEvent)
template void ModelContext::willReshapeMessages<Contact>(Contact&);
template void ModelContext::willReshapeMessages<ChatGroup>(ChatGroup&);

#undef RUVO_INSTANTIATE_CONTEXT

}  // namespace ruvo
