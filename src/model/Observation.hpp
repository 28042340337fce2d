#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace ruvo {

class ObservationRound;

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
  friend class ObservationRound;
  struct Scope;
  friend ObservationRound withObservationTracking(const std::function<void()>&,
                                                  std::function<void()>);
  struct Observer {
    int field;
    std::shared_ptr<Scope> scope;
  };
  // Adds an observer; first drops those of scopes told or ended, whenever the list would grow,
  // so that a screen reading the same objects round after round does not pile up old rounds.
  void observe(int field, const std::shared_ptr<Scope>& scope) const;
  mutable std::vector<Observer> observers_;
};

// One round of tracking, as withObservationTracking returns it. Ending it means its notice never
// comes and the objects it read may forget it; dropping the value ends nothing, so a round that is
// never ended stays armed until its notice.
class ObservationRound {
 public:
  ObservationRound() = default;
  // Takes nothing; the notice of this round will not come. Never throws.
  void end() noexcept;

 private:
  friend ObservationRound withObservationTracking(const std::function<void()>&,
                                                  std::function<void()>);
  explicit ObservationRound(std::shared_ptr<ObservationRegistrar::Scope> scope)
      : scope_(std::move(scope)) {}
  std::shared_ptr<ObservationRegistrar::Scope> scope_;
};

// Takes the reads to run and what to do on a change; runs `apply`, then calls `onChange` once,
// on the first later write of any field that `apply` read, unless the returned round was ended
// before. Throws what `apply` throws (then nothing is armed).
ObservationRound withObservationTracking(const std::function<void()>& apply,
                                         std::function<void()> onChange);

}  // namespace ruvo
