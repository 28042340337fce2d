#include "model/Observation.hpp"

#include <algorithm>
#include <functional>
#include <unordered_set>
#include <utility>

namespace ruvo {

struct ObservationRegistrar::Scope {
  std::function<void()> onChange;
  // Told already, or ended by its owner: either way it waits for nothing more.
  bool fired = false;
};

namespace {

struct Access {
  const ObservationRegistrar* registrar;
  int field;
  bool operator==(const Access&) const = default;
};

struct AccessHash {
  std::size_t operator()(const Access& a) const noexcept {
    return std::hash<const void*>()(a.registrar) * 31U + static_cast<std::size_t>(a.field);
  }
};

// A screen may read thousands of objects in one round, each several times: a set keeps each
// recorded read constant time.
using Accesses = std::unordered_set<Access, AccessHash>;

thread_local Accesses* activeAccesses = nullptr;

}  // namespace

ObservationRegistrar::~ObservationRegistrar() = default;

void ObservationRegistrar::access(int field) const {
  if (activeAccesses == nullptr) return;
  activeAccesses->insert(Access{this, field});
}

void ObservationRegistrar::mutated(int field) {
  if (observers_.empty()) return;
  std::vector<std::shared_ptr<Scope>> toTell;
  std::erase_if(observers_, [&](const Observer& o) {
    if (o.scope->fired) return true;  // told through another field or object already, or ended
    if (o.field != field) return false;
    toTell.push_back(o.scope);
    return true;
  });
  for (auto& scope : toTell) {
    if (scope->fired) continue;
    scope->fired = true;
    // Moved out first: the notice may end its own round, which clears what it holds.
    const std::function<void()> onChange = std::move(scope->onChange);
    if (onChange) onChange();
  }
}

void ObservationRegistrar::observe(int field, const std::shared_ptr<Scope>& scope) const {
  // Compacting only when the list is full keeps each addition constant time on average.
  if (observers_.size() == observers_.capacity()) {
    std::erase_if(observers_, [](const Observer& o) { return o.scope->fired; });
  }
  observers_.push_back({field, scope});
}

void ObservationRound::end() noexcept {
  if (!scope_) return;
  scope_->fired = true;
  // What the notice holds (a screen's state) goes now, not when the objects next change.
  std::function<void()> onChange;
  std::swap(onChange, scope_->onChange);
  scope_.reset();
}

ObservationRound withObservationTracking(const std::function<void()>& apply,
                                         std::function<void()> onChange) {
  Accesses accesses;
  Accesses* outer = activeAccesses;
  activeAccesses = &accesses;
  try {
    apply();
  } catch (...) {
    activeAccesses = outer;
    throw;
  }
  activeAccesses = outer;
  // A nested scope's reads count for the enclosing scope too.
  if (outer != nullptr) outer->insert(accesses.begin(), accesses.end());
  if (accesses.empty()) return {};
  auto scope = std::make_shared<ObservationRegistrar::Scope>();
  scope->onChange = std::move(onChange);
  for (const Access& a : accesses) a.registrar->observe(a.field, scope);
  return ObservationRound(std::move(scope));
}

}  // namespace ruvo
