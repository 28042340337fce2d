#include "relay/Awaitables.hpp"

#include <QCoreApplication>
#include <QMetaObject>

namespace ruvo::relay_detail {

void resumeLater(std::coroutine_handle<> handle) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) {
    handle.resume();
    return;
  }
  QMetaObject::invokeMethod(
      app, [handle] { handle.resume(); }, Qt::QueuedConnection);
}

}  // namespace ruvo::relay_detail
