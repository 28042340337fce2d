#pragma once

#include <QQmlApplicationEngine>
#include <memory>

#include "app/RuvoApp.hpp"
#include "platform/system/SingleInstance.hpp"
#include "ui/common/RefusingNetworkAccess.hpp"

class QQuickWindow;

namespace ruvo {

// The whole app in one object: the app's controllers and the QML engine with the main window.
// The `ruvo` executable runs one; the window tests run the same, with their own surroundings.
class AppWindow {
 public:
  // Takes nothing; names the application (name, organisation, version, build, desktop entry),
  // picks the style and the icon theme (Adwaita when the desktop has none of its own). Call once,
  // right after the application object is made and before anything reads a standard location.
  static void describeApplication();

  // Takes the app's surroundings and the single-instance claim (may be null in tests); makes the
  // app, which starts opening at once. Loads nothing yet.
  explicit AppWindow(RuvoApp::Environment environment,
                     std::unique_ptr<platform::SingleInstance> instance = {});
  ~AppWindow();

  // Takes nothing; loads the main window. Returns false when it could not be made.
  bool load();

  RuvoApp& app() noexcept { return *app_; }
  QQmlApplicationEngine& engine() noexcept { return *engine_; }
  // The main window, once loaded; null before.
  QQuickWindow* window() const;

 private:
  std::unique_ptr<platform::SingleInstance> instance_;
  std::unique_ptr<RuvoApp> app_;
  std::unique_ptr<RefusingNetworkAccess> networkAccess_;
  std::unique_ptr<QQmlApplicationEngine> engine_;
};

}  // namespace ruvo
