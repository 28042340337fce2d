#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace ruvo {

// Access tracking and change notices for the stored fields of one model object. Every field read
// registers an access; every field write announces a mutation. A screen runs its reads inside
// withObservationTracking and is told once when any field it read changes.
class ObservationRegistrar {
 public:
  ObservationRegistrar() = default;
  // A copy observes nothing: observers belong to the object they were installed on.
  ObservationRegistrar(const ObservationRegistrar&) {}
  ObservationRegistrar& operator=(const ObservationRegistrar&) { return *this; }
  ~ObservationRegistrar();

  // Takes a field number; records the read in the active tracking scope, if any. Never throws.
  void access(int field) const;
  // Takes a field number; tells (once) every scope that read the field. Never throws itself.
  void mutated(int field);

 private:
  friend void withObservationTracking(const std::function<void()>&, std::function<void()>);
  struct Scope;
  struct Observer {
    int field;
    std::shared_ptr<Scope> scope;
  };
  mutable std::vector<Observer> observers_;
};

// Takes the reads to run and what to do on a change; runs `apply`, then calls `onChange` once,
// on the first later write of any field that `apply` read. Throws what `apply` throws.
void withObservationTracking(const std::function<void()>& apply, std::function<void()> onChange);

}  // namespace ruvo
