#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <memory>

#include "messenger/Messenger.hpp"
#include "platform/Clock.hpp"
#include "store/AppLock.hpp"
#include "ui/common/DialogService.hpp"
#include "ui/common/Router.hpp"

class QQmlEngine;
class QJSEngine;

namespace ruvo {

// What every screen takes from the app: the one messenger (absent until start-up has built it),
// the app lock, the router, the clock that screens tell time by and the dialog service. The app
// sets it up before the first screen is made and keeps it for the life of the process; a test
// sets up its own. View models made in QML read it at construction. Main thread only.
class AppContext : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(ruvo::Router* router READ router CONSTANT)
  Q_PROPERTY(ruvo::AppLock* appLock READ appLock CONSTANT)
  Q_PROPERTY(bool hasMessenger READ hasMessenger NOTIFY messengerChanged)
  Q_PROPERTY(ruvo::DialogService* dialogs READ dialogs CONSTANT)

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
  // The service that shows the screens' alerts and file panels: the context's own, or the one a
  // test put in its place before the first screen was made.
  DialogService* dialogs() const noexcept { return dialogs_; }
  void setDialogs(DialogService& dialogs) noexcept { dialogs_ = &dialogs; }

 signals:
  void messengerChanged();

 private:
  AppLock* appLock_;
  Router* router_;
  platform::Clock* clock_;
  QPointer<Messenger> messenger_;
  std::unique_ptr<DialogService> ownDialogs_;
  DialogService* dialogs_;
};

}  // namespace ruvo
