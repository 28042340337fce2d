#pragma once

#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QObject>
#include <functional>

namespace ruvo::platform {

// Takes a pending call and what to do with its reply; runs it on the context's thread when the
// reply comes (never when the context is gone by then), with the watcher gone afterwards.
template <typename Reply>
void whenAnswered(const QDBusPendingCall& call, QObject* context,
                  std::function<void(const Reply&)> then) {
  auto* watcher = new QDBusPendingCallWatcher(call, context);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                   [then = std::move(then)](QDBusPendingCallWatcher* finished) {
                     finished->deleteLater();
                     then(Reply(*finished));
                   });
}

}  // namespace ruvo::platform
