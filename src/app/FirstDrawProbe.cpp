/*
 * Times the first frame that shows a named list with rows, and the longest stall of the GUI thread
 * meanwhile. Three flags follow that frame: rows seen after animating, taken over in sync, then
 * swapped. The swap fixes the frame's time on the GUI thread, while the heartbeat goes on
 * measuring gaps until the figures may be emitted.
 */
#include "app/FirstDrawProbe.hpp"

#include <QQuickItem>
#include <QQuickWindow>
#include <algorithm>
#include <deque>

#include "app/RuvoApp.hpp"
#include "messenger/Messenger.hpp"

namespace ruvo {

namespace {

constexpr double nsPerMs = 1e6;

}  // namespace

FirstDrawProbe::FirstDrawProbe(std::chrono::milliseconds heartbeat, QObject* parent)
    : QObject(parent) {
  clock_.start();
  heartbeat_.setTimerType(Qt::PreciseTimer);
  heartbeat_.setInterval(heartbeat);
  connect(&heartbeat_, &QTimer::timeout, this, &FirstDrawProbe::beat);
  heartbeat_.start();
}

void FirstDrawProbe::watch(QQuickWindow* window, const QString& listName) {
  window_ = window;
  listName_ = listName;
  // Polishing (where the list makes its rows) comes before this signal on the GUI thread.
  connect(window, &QQuickWindow::afterAnimating, this, [this] {
    // Once rows were seen, the item tree is not walked again until a restart.
    if (!rowsSeen_ && shownList()) rowsSeen_ = true;
  });
  // These two run on the render thread when there is one; the GUI thread waits during sync.
  connect(
      window, &QQuickWindow::afterSynchronizing, this,
      [this] {
        if (rowsSeen_) rowsSynced_ = true;
      },
      Qt::DirectConnection);
  connect(
      window, &QQuickWindow::frameSwapped, this,
      [this] {
        if (rowsSynced_ && !swapped_.exchange(true)) {
          // Queued, so that the clock and the plain fields are touched on the GUI thread only.
          QMetaObject::invokeMethod(this, &FirstDrawProbe::frameShown, Qt::QueuedConnection);
        }
      },
      Qt::DirectConnection);
}

void FirstDrawProbe::restart() {
  clock_.restart();
  // Zero, not the initial -1: the next tick then closes a gap that began at the restart.
  lastBeatNs_ = 0;
  firstBeatNs_ = 0;
  longestGapNs_ = 0;
  reported_ = false;
  frameMs_ = -1;
  rowsSeen_ = false;
  rowsSynced_ = false;
  swapped_ = false;
}

void FirstDrawProbe::beat() {
  const qint64 now = clock_.nsecsElapsed();
  // Ticks at 300, 310 and 350 ms give a first beat of 300 and a longest gap of 40.
  if (lastBeatNs_ < 0) {
    firstBeatNs_ = now;
  } else {
    longestGapNs_ = std::max(longestGapNs_, now - lastBeatNs_);
  }
  lastBeatNs_ = now;
  if (frameMs_ >= 0 && !reported_ && (!settled_ || settled_())) report();
}

void FirstDrawProbe::frameShown() {
  if (reported_ || frameMs_ >= 0) return;
  frameMs_ = static_cast<double>(clock_.nsecsElapsed()) / nsPerMs;
  beat();  // the time since the last tick is a gap too; reports once settled
}

void FirstDrawProbe::report() {
  reported_ = true;
  Figures figures;
  figures.elapsedMs = frameMs_;
  figures.firstBeatMs = static_cast<double>(firstBeatNs_) / nsPerMs;
  figures.longestGapMs = static_cast<double>(longestGapNs_) / nsPerMs;
  figures.heartbeatMs = static_cast<double>(heartbeat_.interval());
  emit drawn(figures);
}

// Searches breadth first, leaving out a hidden item with everything below it. The first item of
// that name decides, even when it has no rows.
QQuickItem* FirstDrawProbe::shownList() const {
  if (!window_) return nullptr;
  std::deque<QQuickItem*> queue{window_->contentItem()};
  while (!queue.empty()) {
    QQuickItem* item = queue.front();
    queue.pop_front();
    // See-through is not shown either: a screen still being made is laid out unseen.
    if (!item->isVisible() || item->opacity() <= 0) continue;
    if (item->objectName() == listName_) {
      const auto* content = item->property("contentItem").value<QQuickItem*>();
      if (!content || item->property("count").toInt() == 0) return nullptr;
      const QList<QQuickItem*> rows = content->childItems();
      const bool shown = std::any_of(rows.cbegin(), rows.cend(),
                                     [](const QQuickItem* row) { return row->isVisible(); });
      return shown ? item : nullptr;
    }
    for (QQuickItem* child : item->childItems()) queue.push_back(child);
  }
  return nullptr;
}

// No app or no messenger yet counts as not running, so this can be polled during start-up.
bool messengerRuns() {
  RuvoApp* app = RuvoApp::current();
  Messenger* messenger = app ? app->startup().messenger() : nullptr;
  return messenger && messenger->isRunning();
}

}  // namespace ruvo
