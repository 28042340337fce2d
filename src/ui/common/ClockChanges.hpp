#pragma once

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QObject>
#include <chrono>

#include "platform/Clock.hpp"

class QQmlEngine;
class QJSEngine;

namespace ruvo {

// One process-wide signal that the current date may have jumped: a new local day began, the
// clock or the time zone was set, or the machine woke. Screens that show times relative to now
// take the time afresh on `changed`. Every source signal becomes one `changed`, delivered on the
// thread this object lives on (the GUI thread for the shared one); nothing is merged, delayed or
// replayed to later subscribers.
class ClockChanges : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  // Takes nothing; listens to nothing until told (tests give it their own sources).
  explicit ClockChanges(QObject* parent = nullptr);

  // The shared one, made on first use from any thread (once), living on the application's
  // thread for the rest of the process, listening to the system's clock, day and zone changes.
  // The app adds the session's wake signal with `listen`.
  static ClockChanges& instance();
  // For the QML engine: the shared one, owned by C++.
  static ClockChanges* create(QQmlEngine* engine, QJSEngine* script);

  // Takes a source object and one of its signals without arguments that it cares about; each
  // emission becomes one `changed` here, for as long as the source lives.
  template <typename Source, typename Signal>
  void listen(const Source* source, Signal signal) {
    connect(source, signal, this, &ClockChanges::pass);
  }

 signals:
  void changed();

 private:
  void pass();
};

// Takes a time of the wall clock; returns it as the screens hand it to QML (their reference
// time "now").
inline QDateTime wallDateTime(platform::Clock::WallTime time) {
  return QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
}

}  // namespace ruvo
