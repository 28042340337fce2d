/*
 * Rounds are numbered: a change callback carries the number it was armed with and does nothing
 * once `arm` or `disarm` has moved the count on.
 */
#include "ui/common/ModelWatcher.hpp"

#include "model/Observation.hpp"

namespace ruvo {

ModelWatcher::ModelWatcher(QObject* receiver, std::function<void()> changed)
    : state_(std::make_shared<State>()) {
  state_->receiver = receiver;
  state_->changed = std::move(changed);
}

ModelWatcher::~ModelWatcher() { round_.end(); }

void ModelWatcher::disarm() noexcept {
  // Also drops a call already waiting in the event queue, which ending the round cannot take back.
  ++state_->round;
  round_.end();
}

void ModelWatcher::arm(const std::function<void()>& reads) {
  round_.end();
  const std::uint64_t round = ++state_->round;
  // Weak, so a queued call that outlives the watcher finds no state and stops.
  std::weak_ptr<State> weak = state_;
  round_ = withObservationTracking(reads, [weak, round] {
    const auto state = weak.lock();
    if (!state || state->round != round || !state->receiver) return;
    // Queued: the writer is still inside its setter here.
    QMetaObject::invokeMethod(
        state->receiver,
        [weak, round] {
          const auto current = weak.lock();
          if (!current || current->round != round) return;
          current->changed();
        },
        Qt::QueuedConnection);
  });
}

}  // namespace ruvo
