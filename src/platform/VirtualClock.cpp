#include "platform/VirtualClock.hpp"

namespace ruvo::platform {

VirtualClock::VirtualClock(WallTime start) : wall_(start) {}

void VirtualClock::advance(Duration duration) {
  const Duration target = continuous_ + duration;
  // A fired sleep may start the next one (a periodic task): look for due timers again each time.
  while (!timers_.empty() && timers_.begin()->first <= target) {
    auto next = timers_.begin();
    wall_ += next->first - continuous_;
    continuous_ = next->first;
    auto fire = std::move(next->second.fire);
    timers_.erase(next);
    fire();
  }
  wall_ += target - continuous_;
  continuous_ = target;
}

std::uint64_t VirtualClock::startTimer(Duration duration, std::function<void()> fire) {
  const std::uint64_t id = nextId_++;
  timers_.emplace(continuous_ + duration, Timer{id, std::move(fire)});
  return id;
}

void VirtualClock::stopTimer(std::uint64_t id) {
  std::erase_if(timers_, [id](const auto& entry) { return entry.second.id == id; });
}

}  // namespace ruvo::platform
