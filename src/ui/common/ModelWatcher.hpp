#pragma once

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "model/Observation.hpp"

namespace ruvo {

// Redraw on change for one screen's reads of the models: `track` runs the reads under
// observation tracking; once any stored field they read changes, `changed` runs on a later turn
// of the receiver's event loop, never inside the writer's call, where the model may be half way
// through a change. `changed` re-reads through `track`, which arms the next round; until then
// further writes call nothing. Main thread only.
class ModelWatcher {
 public:
  // Takes the object whose event loop runs `changed` (nothing runs once it is gone) and what to
  // run after a change.
  ModelWatcher(QObject* receiver, std::function<void()> changed);
  // A change after the end calls nothing; the objects read forget this watcher.
  ~ModelWatcher();
  ModelWatcher(const ModelWatcher&) = delete;
  ModelWatcher& operator=(const ModelWatcher&) = delete;

  // Takes the reads; runs them under tracking and returns what they return. The reads of an
  // earlier `track` stop counting. Throws what the reads throw (then nothing is armed).
  template <typename Reads>
  auto track(Reads&& reads) {
    using Result = decltype(reads());
    if constexpr (std::is_void_v<Result>) {
      arm([&] { reads(); });
    } else {
      std::optional<Result> result;
      arm([&] { result.emplace(reads()); });
      return std::move(*result);
    }
  }
  // Takes nothing; stops watching until the next `track`.
  void disarm() noexcept;

 private:
  struct State {
    QPointer<QObject> receiver;
    std::function<void()> changed;
    std::uint64_t round = 0;
  };
  void arm(const std::function<void()>& reads);

  std::shared_ptr<State> state_;
  // The armed round, ended when a new one starts or watching stops, so the objects it read
  // do not keep it.
  ObservationRound round_;
};

}  // namespace ruvo
