#include "app/ScreenShield.hpp"

#include <QGuiApplication>
#include <QThread>
#include <QWindow>

#include "ui/common/DesktopTexts.hpp"

namespace ruvo {

ScreenShield::ScreenShield(QObject* parent) : QObject(parent) {
  // Windows come and go (settings, sheets, dialogs): each focus change covers the new ones. The
  // rule runs after the change has been handled, reading the setting as it is then.
  connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &ScreenShield::apply,
          Qt::QueuedConnection);
}

QString ScreenShield::limitText() { return QString::fromLatin1(DesktopTexts::screenCaptureLimit); }

void ScreenShield::setEnabled(bool enabled) {
  Q_ASSERT(QThread::currentThread() == thread());
  if (enabled_ != enabled) {
    enabled_ = enabled;
    emit enabledChanged();
  }
  apply();
}

void ScreenShield::apply() {
  Q_ASSERT(QThread::currentThread() == thread());
  // Neither X11 nor Wayland lets a window keep itself out of capture: there is nothing to set on
  // any window, whatever `enabled_` says.
  emit applied();
}

}  // namespace ruvo
