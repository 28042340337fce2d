#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

namespace ruvo {

// The setting that would keep the app's windows out of screenshots, recordings and screen
// sharing. Linux has no such door: X11 lets any client read any window and Wayland has no
// per-window opt-out. So the value is kept (backups carry it) and applied to every window on each
// focus change and after each write, which on Linux sets nothing; `supported` is false and the
// screen that shows the setting says so in `limitText`, never suggesting protection. Main thread
// only.
class ScreenShield : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The app's screen shield comes from RuvoApp.")
  Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)
  Q_PROPERTY(bool supported READ supported CONSTANT)
  Q_PROPERTY(QString limitText READ limitText CONSTANT)

 public:
  // Takes nothing; applies the rule whenever another window gets the focus.
  explicit ScreenShield(QObject* parent = nullptr);

  bool enabled() const noexcept { return enabled_; }
  // Takes the setting's value; keeps it and applies it to every window at once.
  void setEnabled(bool enabled);
  static constexpr bool supported() noexcept { return false; }
  static QString limitText();

  // Takes nothing; applies the setting to every window of the app (on Linux: nothing to set).
  void apply();

 signals:
  void enabledChanged();
  // The rule was applied to the app's windows (for tests).
  void applied();

 private:
  bool enabled_ = false;
};

}  // namespace ruvo
