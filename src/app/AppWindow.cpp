#include "app/AppWindow.hpp"

#include <QGuiApplication>
#include <QImageReader>
#include <QPointer>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QStringList>
#include <QThreadPool>

#include "app/Notifier.hpp"
#include "platform/system/SingleInstance.hpp"
#include "ui/common/Icons.hpp"
#include "ui/common/RefusingNetworkAccess.hpp"

namespace ruvo {

void AppWindow::describeApplication() {
  QGuiApplication::setApplicationName(QStringLiteral("Ruvo"));
  QGuiApplication::setOrganizationName(QStringLiteral("Ruvo"));
  QGuiApplication::setApplicationVersion(QStringLiteral(RUVO_VERSION));
  QGuiApplication::setDesktopFileName(QStringLiteral("org.ruvo.Ruvo"));
  // The build number of the version text ("0.1.0 (?)" when the build has none).
  if (!qApp->property("buildVersion").isValid()) {
#ifdef RUVO_BUILD_NUMBER
    qApp->setProperty("buildVersion", QStringLiteral(RUVO_BUILD_NUMBER));
#endif
  }
  QQuickStyle::setStyle(QStringLiteral("Fusion"));
  useIconFallbackTheme();
}

AppWindow::AppWindow(RuvoApp::Environment environment,
                     std::unique_ptr<platform::SingleInstance> instance)
    : instance_(std::move(instance)),
      app_(std::make_unique<RuvoApp>(std::move(environment))),
      networkAccess_(std::make_unique<RefusingNetworkAccess>()) {
  if (instance_) {
    RuvoApp* app = app_.get();
    QObject::connect(instance_.get(), &platform::SingleInstance::linkReceived, app,
                     [app](const QString& link) { app->handleOpenURL(link); });
  }
}

AppWindow::~AppWindow() {
  // Screens go before the controllers they show.
  engine_.reset();
  app_.reset();
}

bool AppWindow::load() {
  // The first icon drawn has Qt load every image format plugin, in the turn that makes the chat
  // list: loaded on a worker meanwhile, they are ready by then.
  QThreadPool::globalInstance()->start([] { (void)QImageReader::supportedImageFormats(); });
  engine_ = std::make_unique<QQmlApplicationEngine>();
  engine_->setNetworkAccessManagerFactory(networkAccess_.get());
  engine_->addImportPath(QStringLiteral("qrc:/"));
  engine_->load(QUrl(QStringLiteral("qrc:/Ruvo/App/Main.qml")));
  QQuickWindow* main = window();
  if (!main) return false;
  QPointer<QQuickWindow> weakMain(main);
  const auto bringToFront = [weakMain] {
    if (!weakMain) return;
    weakMain->show();
    weakMain->raise();
    weakMain->requestActivate();
  };
  if (instance_) {
    QObject::connect(instance_.get(), &platform::SingleInstance::activationRequested, main,
                     bringToFront);
  }
  // Closing (hiding) the window ends the app only while the app has nothing to do without it;
  // the settings window closing never does.
  QGuiApplication::setQuitOnLastWindowClosed(false);
  QObject::connect(main, &QWindow::visibleChanged, app_.get(),
                   [app = app_.get()](bool visible) {
                     if (!visible && !app->keepsRunningWithoutWindow()) QCoreApplication::quit();
                   });
  if (Notifier* notifier = app_->notifier()) notifier->activateWindow = bringToFront;
  return true;
}

QQuickWindow* AppWindow::window() const {
  if (!engine_ || engine_->rootObjects().isEmpty()) return nullptr;
  return qobject_cast<QQuickWindow*>(engine_->rootObjects().first());
}

}  // namespace ruvo
