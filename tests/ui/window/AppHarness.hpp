#pragma once

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/AppWindow.hpp"
#include "app/Updater.hpp"
#include "tor/service/TorBridges.hpp"

class QQuickItem;
class QQuickWindow;

namespace ruvo::test {

// The real app in this process, as a user meets it: the same controllers and QML modules as
// `ruvo`, its data in the test's own home (run-window-test.sh), driven through its window by
// objectName. Every step can save a screenshot as build/ui-shots/<test>/<NN>-<step>.png.
// Failures are std::runtime_error, which GoogleTest reports as the test's failure.
class AppHarness {
 public:
  using Json = nlohmann::json;

  AppHarness();
  // Takes a part's name; for a test that runs the app more than once, each run in a process of
  // its own: its screenshots go to build/ui-shots/<test>-<part>/.
  explicit AppHarness(const QString& part);
  ~AppHarness();

  // Takes settings (key -> value, as the settings file holds them); writes them before the app
  // starts. The world's relays and file servers, no encrypted DNS and no random reply delays are
  // written first unless `settings` says otherwise.
  void writeSettings(const Json& settings = Json::object());
  // Takes nothing; points the app's built-in Tor at the world's private Tor network, as
  // `ruvo-headless --tor-network` does (its authorities, its obfs4 bridge as the built-in one).
  // Call before start. Returns false when that network is not up (fixture "tor-network").
  bool useTorNetwork();
  // As above, but the app's built-in bridges stay the public ones, so the network's obfs4 bridge
  // is a bridge of the user's own when pasted.
  bool useTorNetworkWithPublicBridges();
  // The build's update settings the app starts with (a test's feed); none by default, as in the
  // test build. Set before start.
  Updater::Build updateBuild;
  // Takes nothing; starts the app as `ruvo` does (claiming its data folder and serving later
  // launches on the session bus) and waits until its window is shown.
  void start();
  // Takes nothing; ends the app (its window and controllers), as a quit does.
  void quit();

  AppWindow& app() { return *window_; }
  QQuickWindow& window();

  // Takes an objectName; returns the visible item or object with that name (visual tree first,
  // then popups and windows), or null.
  QObject* find(const QString& name) const;
  // As find, but waits up to `patience` for it and throws when it does not appear.
  QObject* waitForObject(const QString& name,
                         std::chrono::milliseconds patience = std::chrono::seconds(20));
  // Takes a condition; waits until it holds, throwing with `what` after `patience`.
  void waitUntil(const std::function<bool()>& condition, const std::string& what,
                 std::chrono::milliseconds patience = std::chrono::seconds(20));
  // Takes an objectName; returns its "text" property, or throws when there is no such object.
  QString text(const QString& name) const;
  // Takes a window; returns once a frame begun after the call has been drawn, so that what is
  // on the screen is laid out from the state of now.
  void settle(QQuickWindow& shown);
  // Takes an objectName; clicks the middle of that item as drawn.
  void click(const QString& name);
  // Takes an objectName and a text; gives the item focus and types the text into it.
  void type(const QString& name, const QString& text);
  // Takes an objectName and a text; gives the item focus and pastes the text with Ctrl+V.
  void paste(const QString& name, const QString& text);
  // Takes a key and modifiers; presses it in the window.
  void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
  // Takes a step's name; saves the window as the test's next screenshot and returns its path.
  QString shot(const QString& step);
  // Takes the objectName of another of the app's windows and a step's name; saves that window as
  // the test's next screenshot and returns its path.
  QString shotOf(const QString& windowName, const QString& step);
  // Takes a window's objectName, a key and modifiers; presses it in that window.
  void keyIn(const QString& windowName, Qt::Key key, Qt::KeyboardModifiers modifiers = {});
  // As above, but saves the window that shows the object of that name (a second window).
  QString shot(const QString& step, const QString& windowOf);

 private:
  // Takes a window (or null) and a step's name; saves the window as the next screenshot and
  // returns its path.
  QString saveShot(QQuickWindow* shown, const QString& step);
  std::unique_ptr<AppWindow> window_;
  std::optional<TorBridges::BuiltInBridges> torBridges_;
  QString shotFolder_;
  int shots_ = 0;
};

}  // namespace ruvo::test
