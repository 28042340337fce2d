#include "model/Observation.hpp"

#include <algorithm>
#include <utility>

namespace ruvo {

struct ObservationRegistrar::Scope {
  std::function<void()> onChange;
  bool fired = false;
};

namespace {

struct Access {
  const ObservationRegistrar* registrar;
  int field;
  bool operator==(const Access&) const = default;
};

thread_local std::vector<Access>* activeAccesses = nullptr;

}  // namespace

ObservationRegistrar::~ObservationRegistrar() = default;

void ObservationRegistrar::access(int field) const {
  if (activeAccesses == nullptr) return;
  const Access entry{this, field};
  if (std::find(activeAccesses->begin(), activeAccesses->end(), entry) == activeAccesses->end()) {
    activeAccesses->push_back(entry);
  }
}

void ObservationRegistrar::mutated(int field) {
  if (observers_.empty()) return;
  std::vector<std::shared_ptr<Scope>> toTell;
  std::erase_if(observers_, [&](const Observer& o) {
    if (o.scope->fired) return true;  // told through another field or object already
    if (o.field != field) return false;
    toTell.push_back(o.scope);
    return true;
  });
  for (auto& scope : toTell) {
    if (scope->fired) continue;
    scope->fired = true;
    if (scope->onChange) scope->onChange();
  }
}

void withObservationTracking(const std::function<void()>& apply, std::function<void()> onChange) {
  std::vector<Access> accesses;
  std::vector<Access>* outer = activeAccesses;
  activeAccesses = &accesses;
  try {
    apply();
  } catch (...) {
    activeAccesses = outer;
    throw;
  }
  activeAccesses = outer;
  if (outer != nullptr) {
    // A nested scope's reads count for the enclosing scope too.
    for (const Access& a : accesses) a.registrar->access(a.field);
  }
  if (accesses.empty()) return;
  auto scope = std::make_shared<ObservationRegistrar::Scope>();
  scope->onChange = std::move(onChange);
  for (const Access& a : accesses) a.registrar->observers_.push_back({a.field, scope});
}

}  // namespace ruvo
