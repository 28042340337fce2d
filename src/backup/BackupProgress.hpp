#pragma once

#include <QObject>
#include <QString>

namespace ruvo {

// How far one backup or restore has got, for the sheet that owns it: a fraction from 0 to 1 and
// the line shown above the bar. Written on the main thread; `report` may be called from any
// thread and delivers each value as its own main-thread task, so the last one delivered shows.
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
  // Takes a fraction; sets it on the main thread later, from whatever thread calls. The owner
  // must outlive the work that reports. Never throws.
  void report(double fraction);

 signals:
  void fractionChanged();
  void statusChanged();

 private:
  double fraction_ = 0;
  QString status_;
};

}  // namespace ruvo
