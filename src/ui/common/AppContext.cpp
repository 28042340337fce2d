#include "ui/common/AppContext.hpp"

#include <QJSEngine>
#include <QQmlEngine>

#include "messenger/Messenger.hpp"
#include "store/AppLock.hpp"
#include "ui/common/Router.hpp"

namespace ruvo {

namespace {

AppContext* currentContext = nullptr;

}  // namespace

AppContext::AppContext(AppLock& appLock, Router& router, platform::Clock& clock, QObject* parent)
    : QObject(parent),
      appLock_(&appLock),
      router_(&router),
      clock_(&clock),
      ownDialogs_(std::make_unique<DialogService>()),
      dialogs_(ownDialogs_.get()) {
  currentContext = this;
}

AppContext::~AppContext() {
  if (currentContext == this) currentContext = nullptr;
}

AppContext* AppContext::current() noexcept { return currentContext; }

AppContext* AppContext::create(QQmlEngine*, QJSEngine*) {
  Q_ASSERT_X(currentContext, "AppContext", "the app makes its context before any screen");
  QJSEngine::setObjectOwnership(currentContext, QJSEngine::CppOwnership);
  return currentContext;
}

void AppContext::setMessenger(Messenger* messenger) {
  if (messenger_ == messenger) return;
  messenger_ = messenger;
  emit messengerChanged();
}

}  // namespace ruvo
