#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <tuple>
#include <unordered_map>

#include "model/ModelContext.hpp"
#include "model/ModelTraits.hpp"
#include "model/SchemaDescription.hpp"

namespace ruvo {

// The live objects of one model, with hash indexes on the persistent identifier and on the
// unique field, and an ordered view for reads in insertion order.
template <typename T>
struct ModelRegistry {
  std::unordered_map<std::uint64_t, std::shared_ptr<T>> bySerial;
  std::unordered_map<typename ModelTraits<T>::Key, T*, typename ModelTraits<T>::KeyHash> byKey;
  std::map<std::uint64_t, T*> inOrder;  // by insertion order
};

// The in-memory model container: every contact, message, group, outbox item and seen event of the
// running app. It writes nothing anywhere; the encrypted store persists what its saves report.
// Contexts made on one container share its live objects; each context keeps its own change log
// for save, rollback and its did-save notices. Main thread only, like its objects.
class ModelContainer {
 public:
  // Takes the schema to describe; returns an empty container. Never throws.
  explicit ModelContainer(SchemaDescription schema = currentSchema());
  ModelContainer(const ModelContainer&) = delete;
  ModelContainer& operator=(const ModelContainer&) = delete;
  // Detaches every object still alive elsewhere from the container's contexts.
  ~ModelContainer();

  // Takes nothing; returns the container's main context. Never throws.
  ModelContext& mainContext() noexcept { return *mainContext_; }
  // Takes nothing; returns a new context on this container (it never saves by itself). Pending
  // changes of a context that is destroyed are rolled back. Never throws.
  std::unique_ptr<ModelContext> makeContext();
  // Takes nothing; returns the schema. Never throws.
  const SchemaDescription& schema() const noexcept { return schema_; }

 private:
  friend class ModelContext;
  template <typename T>
  ModelRegistry<T>& registry() {
    return std::get<ModelRegistry<T>>(registries_);
  }
  template <typename T>
  const ModelRegistry<T>& registry() const {
    return std::get<ModelRegistry<T>>(registries_);
  }

  SchemaDescription schema_;
  std::tuple<ModelRegistry<Contact>, ModelRegistry<ChatMessage>, ModelRegistry<ChatGroup>,
             ModelRegistry<OutboxItem>, ModelRegistry<SeenEvent>>
      registries_;
  std::uint64_t nextInsertionOrder_ = 1;
  std::unique_ptr<ModelContext> mainContext_;
};

// Takes nothing; returns a new, independent, empty live container with the current schema.
// Never throws beyond allocation.
std::unique_ptr<ModelContainer> makeContainer();

}  // namespace ruvo
