/*
 * Turns an expiry date into a short countdown text and keeps it current with a one-second timer.
 * Both setters store their value and then go through update(), which starts or stops the timer,
 * reads the clock and announces the text when it differs.
 */
#include "ui/conversation/MessageCountdown.hpp"

#include <chrono>
#include <cmath>

#include "platform/Clock.hpp"
#include "ui/common/AppContext.hpp"
#include "ui/conversation/MessageTimeText.hpp"

namespace ruvo {

MessageCountdown::MessageCountdown(QObject* parent)
    : MessageCountdown(
          AppContext::current() ? AppContext::current()->clock() : platform::Clock::system(),
          parent) {}

MessageCountdown::MessageCountdown(platform::Clock& clock, QObject* parent)
    : QObject(parent), clock_(&clock) {
  ticks_.setInterval(1000);
  connect(&ticks_, &QTimer::timeout, this, &MessageCountdown::update);
}

void MessageCountdown::setExpiresAt(const QDateTime& expiresAt) {
  if (expiresAt == expiresAt_) return;
  expiresAt_ = expiresAt;
  update();
  emit changed();
}

void MessageCountdown::setRunning(bool running) {
  if (running == running_) return;
  running_ = running;
  update();
  emit changed();
}

void MessageCountdown::update() {
  // The timer runs only with a valid date, yet the text below is worked out even while not
  // running.
  const bool ticking = running_ && expiresAt_.isValid();
  if (ticking && !ticks_.isActive()) ticks_.start();
  if (!ticking) ticks_.stop();
  QString next;
  if (expiresAt_.isValid()) {
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now().time_since_epoch());
    const double left = static_cast<double>(expiresAt_.toMSecsSinceEpoch() - now.count()) / 1000.0;
    // Rounds up, so 1.2 seconds left reads as 2 and zero appears only once the expiry is reached.
    next = countdownText(std::chrono::seconds(static_cast<std::int64_t>(std::ceil(left))));
  }
  if (next == text_) return;
  text_ = next;
  emit changed();
}

}  // namespace ruvo
