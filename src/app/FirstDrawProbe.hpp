#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>

class QQuickItem;
class QQuickWindow;

namespace ruvo {

// For benchmarks only: measures how long the app takes until a list (its chat list unless told
// otherwise) is on screen with rows, and
// the longest time the GUI thread went without running its event loop meanwhile (a heartbeat
// timer's largest gap between two ticks). Nothing in the app makes one unless a benchmark asks.
// Main thread only, except what the render thread reports through atomics.
class FirstDrawProbe : public QObject {
  Q_OBJECT

 public:
  struct Figures {
    double elapsedMs = 0;     // from the start (or the last restart) to the list's frame
    double firstBeatMs = 0;   // from the start to the first tick: work done before the event loop
    double longestGapMs = 0;  // the longest time between two ticks after the first
    double heartbeatMs = 0;   // the ticks' interval
  };

  // Takes the heartbeat's interval; starts the clock and the heartbeat (which ticks once the
  // event loop runs).
  explicit FirstDrawProbe(std::chrono::milliseconds heartbeat, QObject* parent = nullptr);

  // Takes the main window and the objectName of a list view in it; `drawn` follows the first
  // frame shown with rows in that list.
  void watch(QQuickWindow* window, const QString& listName = QStringLiteral("chatList"));
  // Takes nothing; measures anew from now: the clock, the gaps (the first counts) and the frame.
  void restart();
  // Takes a condition; after the chat list's frame, `drawn` waits until it holds (asked at every
  // tick), so that the gaps of work queued behind that frame count too. The elapsed time stays
  // the frame's.
  void waitAfterDrawing(std::function<bool()> settled) { settled_ = std::move(settled); }

 signals:
  // Once per start or restart: the figures at the list's first frame (the gaps until the
  // condition given to `waitAfterDrawing` held).
  void drawn(const ruvo::FirstDrawProbe::Figures& figures);

 private:
  void beat();
  void frameShown();
  void report();
  QQuickItem* shownList() const;

  QPointer<QQuickWindow> window_;
  QString listName_;
  QElapsedTimer clock_;
  QTimer heartbeat_;
  qint64 lastBeatNs_ = -1;
  qint64 firstBeatNs_ = -1;
  qint64 longestGapNs_ = 0;
  bool reported_ = false;
  std::function<bool()> settled_;
  double frameMs_ = -1;  // the chat list's frame, once shown
  // The GUI thread saw rows while animating; the render thread took that frame in sync; the
  // frame was swapped. In this order, so a swap of an earlier frame never counts.
  std::atomic<bool> rowsSeen_ = false;
  std::atomic<bool> rowsSynced_ = false;
  std::atomic<bool> swapped_ = false;
};

// Takes nothing; returns true once the app's messenger runs, which both start-up and unlock
// lead to: the condition the start-up benchmarks wait for after the frame.
bool messengerRuns();

}  // namespace ruvo
