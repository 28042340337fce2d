#include "ui/common/ClockChanges.hpp"

#include <unicode/timezone.h>

#include <QCoreApplication>
#include <QJSEngine>
#include <QThread>
#include <ctime>

#include "platform/system/ClockChangeWatch.hpp"

namespace ruvo {

ClockChanges::ClockChanges(QObject* parent) : QObject(parent) {}

ClockChanges& ClockChanges::instance() {
  // Made once however many threads ask first; never destroyed (it lives as long as the process).
  static ClockChanges* const shared = [] {
    auto* changes = new ClockChanges;
    auto* watch = platform::ClockChangeWatch::forSystem(changes);
    changes->listen(watch, &platform::ClockChangeWatch::clockSet);
    changes->listen(watch, &platform::ClockChangeWatch::dayBegan);
    changes->listen(watch, &platform::ClockChangeWatch::zoneChanged);
    if (QCoreApplication* app = QCoreApplication::instance();
        app && changes->thread() != app->thread()) {
      changes->moveToThread(app->thread());
    }
    return changes;
  }();
  return *shared;
}

ClockChanges* ClockChanges::create(QQmlEngine*, QJSEngine*) {
  ClockChanges* shared = &instance();
  QJSEngine::setObjectOwnership(shared, QJSEngine::CppOwnership);
  return shared;
}

void ClockChanges::pass() {
  // The zone may be new: texts made from here on read it afresh (the C library caches its zone
  // until told, ICU its default zone).
  ::tzset();
  icu::TimeZone::adoptDefault(icu::TimeZone::detectHostTimeZone());
  emit changed();
}

}  // namespace ruvo
