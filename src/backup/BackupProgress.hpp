#pragma once

#include <QObject>
#include <QString>
#include <functional>

namespace ruvo {

// How far one backup or restore has got, for the sheet that owns it: a fraction from 0 to 1 and
// the line shown above the bar. Written on the main thread; the report of `reportTo` may be called
// from any thread and delivers each value as its own main-thread task, so the last one delivered
// shows.
class BackupProgress : public QObject {
  Q_OBJECT
  Q_PROPERTY(double fraction READ fraction NOTIFY fractionChanged)
  Q_PROPERTY(QString status READ status WRITE setStatus NOTIFY statusChanged)

 public:
  explicit BackupProgress(QObject* parent = nullptr) : QObject(parent) {}

  double fraction() const noexcept { return fraction_; }
  const QString& status() const noexcept { return status_; }
  // Takes the status line; main thread.
  void setStatus(const QString& status);
  // Takes a fraction of the work done; main thread.
  void setFraction(double fraction);
  // Takes a progress; returns a report to hand to work on another thread: it sets the fraction
  // on the main thread later, and nothing once the progress is gone (its sheet can go while the
  // work still runs, as when the app quits). Empty for no progress.
  static std::function<void(double)> reportTo(BackupProgress* progress);

 signals:
  void fractionChanged();
  void statusChanged();

 private:
  double fraction_ = 0;
  QString status_;
};

}  // namespace ruvo
