#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include "messenger/Messenger.hpp"
#include "platform/Clock.hpp"
#include "store/AppLock.hpp"
#include "ui/common/Router.hpp"

class QQmlEngine;
class QJSEngine;

namespace ruvo {

// What every screen takes from the app: the one messenger (absent until start-up has built it),
// the app lock, the router and the clock that screens tell time by. The app sets it up before
// the first screen is made and keeps it for the life of the process; a test sets up its own. View
// models made in QML read it at construction. Main thread only.
class AppContext : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(ruvo::Router* router READ router CONSTANT)
  Q_PROPERTY(ruvo::AppLock* appLock READ appLock CONSTANT)
  Q_PROPERTY(bool hasMessenger READ hasMessenger NOTIFY messengerChanged)

 public:
  // Takes the lock, the router and the clock, which must outlive it; makes it the current one.
  AppContext(AppLock& appLock, Router& router, platform::Clock& clock, QObject* parent = nullptr);
  ~AppContext() override;

  // The context that QML's singleton is; null before the app made one.
  static AppContext* current() noexcept;
  // For the QML engine: returns the current context, owned by C++.
  static AppContext* create(QQmlEngine* engine, QJSEngine* script);

  Router* router() const noexcept { return router_; }
  AppLock* appLock() const noexcept { return appLock_; }
  platform::Clock& clock() const noexcept { return *clock_; }
  Messenger* messenger() const noexcept { return messenger_; }
  bool hasMessenger() const noexcept { return messenger_ != nullptr; }
  // Takes the messenger once start-up has built it; it is never replaced.
  void setMessenger(Messenger* messenger);

 signals:
  void messengerChanged();

 private:
  AppLock* appLock_;
  Router* router_;
  platform::Clock* clock_;
  QPointer<Messenger> messenger_;
};

}  // namespace ruvo
