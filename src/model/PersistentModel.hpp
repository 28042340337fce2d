#pragma once

#include <cstdint>

#include "model/Observation.hpp"
#include "model/PersistentIdentifier.hpp"

namespace ruvo {

class ModelContext;

// What every model object shares: its persistent identifier, the context it lives in (none until
// inserted), its place in insertion order and its observation registrar.
class PersistentModel {
 public:
  PersistentModel(const PersistentModel&) = delete;
  PersistentModel& operator=(const PersistentModel&) = delete;

  // Takes nothing; returns the object's stable identifier. Never throws.
  const PersistentIdentifier& persistentModelID() const noexcept { return identifier_; }
  // Takes nothing; returns the context holding the object, or nullptr. Never throws.
  ModelContext* modelContext() const noexcept { return context_; }

 protected:
  explicit PersistentModel(Entity entity);
  ~PersistentModel() = default;

  ObservationRegistrar registrar_;

 private:
  friend class ModelContext;
  friend class ModelContainer;
  PersistentIdentifier identifier_;
  ModelContext* context_ = nullptr;
  std::uint64_t insertionOrder_ = 0;
};

}  // namespace ruvo

// Declares the getter and setter of one stored field: the getter registers an access, the setter
// lets the context record the change, writes, then announces the mutation.
#define RUVO_STORED_FIELD(Type, name, Setter)          \
  const Type& name() const {                           \
    registrar_.access(static_cast<int>(Field::name));  \
    return data_.name;                                 \
  }                                                    \
  void Setter(Type value) {                            \
    willWrite();                                       \
    data_.name = std::move(value);                     \
    registrar_.mutated(static_cast<int>(Field::name)); \
  }

// Declares the getter only (the unique field is fixed when the object is made).
#define RUVO_STORED_FIELD_READONLY(Type, name)        \
  const Type& name() const {                          \
    registrar_.access(static_cast<int>(Field::name)); \
    return data_.name;                                \
  }
