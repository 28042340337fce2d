#pragma once

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

namespace ruvo::platform {
class Clock;
}

namespace ruvo {

// The time a disappearing message has left, as its bubble shows it ("4 min, 12 sec"), read
// again each second while `running` (the bubble is visible) and at once when it starts again.
// Time comes from the given clock (the app context's by default). Main thread only.
class MessageCountdown : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // An invalid date: no countdown, the text is empty.
  Q_PROPERTY(QDateTime expiresAt READ expiresAt WRITE setExpiresAt NOTIFY changed)
  Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY changed)
  Q_PROPERTY(QString text READ text NOTIFY changed)

 public:
  explicit MessageCountdown(QObject* parent = nullptr);
  MessageCountdown(platform::Clock& clock, QObject* parent = nullptr);

  const QDateTime& expiresAt() const noexcept { return expiresAt_; }
  void setExpiresAt(const QDateTime& expiresAt);
  bool running() const noexcept { return running_; }
  void setRunning(bool running);
  const QString& text() const noexcept { return text_; }

 signals:
  void changed();

 private:
  void update();

  platform::Clock* clock_;
  QTimer ticks_;
  QDateTime expiresAt_;
  bool running_ = false;
  QString text_;
};

}  // namespace ruvo
