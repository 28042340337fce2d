/*
 * Runs the app inside the test's own process and drives it through its window. Settings, Tor
 * bridges and the update build are prepared first, because start() reads them once when it makes
 * the window. After that, most calls look an item up by objectName: the input methods go through
 * waitForObject, which polls find() inside waitUntil, so the event loop keeps turning while they
 * wait and a timeout leaves a screenshot before it throws. quit() destroys the window but keeps
 * the screenshot folder and its counter, so the same harness can be started again.
 */
#include "ui/window/AppHarness.hpp"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTest>
#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <stdexcept>

#include "messenger/AppSettings.hpp"
#include "messenger/UserDefaults.hpp"
#include "ruvo-headless/TorTestNetwork.hpp"
#include "world/World.hpp"

namespace ruvo::test {

namespace {

// What the user sees: visible and not see-through (a screen still being made is laid out
// unseen, under the one it replaces).
bool onScreen(const QQuickItem* item) {
  if (!item->isVisible()) return false;
  // An item's opacity property doesn't reflect its ancestors', so the chain is walked: a child at
  // 1 inside a parent at 0 is not on the screen.
  for (const QQuickItem* at = item; at; at = at->parentItem()) {
    if (at->opacity() <= 0) return false;
  }
  return true;
}

bool shown(const QObject* object) {
  const auto* item = qobject_cast<const QQuickItem*>(object);
  if (item) return onScreen(item);
  const QVariant visible = object->property("visible");
  // An object without a "visible" property gives an invalid QVariant and counts as shown, so
  // non-visual objects can be found by name too.
  return !visible.isValid() || visible.toBool();
}

QObject* findIn(QObject* root, const QString& name) {
  if (!root) return nullptr;
  // Visual tree first: what the user sees (including popups under the window's overlay).
  if (auto* item = qobject_cast<QQuickItem*>(root)) {
    std::deque<QQuickItem*> queue{item};
    while (!queue.empty()) {
      QQuickItem* next = queue.front();
      queue.pop_front();
      // The search is breadth-first, so the match nearest the root wins. A match that is not on
      // the screen doesn't end it: the queue goes on to a later item of the same name, such as the
      // new screen beside the one it replaces.
      if (next->objectName() == name && onScreen(next)) return next;
      for (QQuickItem* child : next->childItems()) queue.push_back(child);
    }
  }
  // This follows QObject ownership instead of the visual tree, which reaches windows and plain
  // objects that childItems() doesn't list. The root itself is not among the results.
  for (QObject* object : root->findChildren<QObject*>(name)) {
    if (shown(object)) return object;
  }
  return nullptr;
}

}  // namespace

AppHarness::AppHarness() : AppHarness(QString()) {}

AppHarness::AppHarness(const QString& part) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const QString test = info ? QString::fromLatin1(info->test_suite_name()) + "." + info->name()
                            : QStringLiteral("unnamed");
  shotFolder_ = QStringLiteral(RUVO_BINARY_DIR) + "/ui-shots/" + test;
  if (!part.isEmpty()) shotFolder_ += "-" + part;
  // Clears the pictures of an earlier run, so the numbered files all belong to this one. Two
  // harnesses with the same test and part would share the folder, and the second would delete the
  // first one's pictures.
  QDir(shotFolder_).removeRecursively();
  QDir().mkpath(shotFolder_);
}

AppHarness::~AppHarness() { quit(); }

void AppHarness::writeSettings(const Json& settings) {
  const World& world = World::instance();
  Json all = {{"dnsMode", "off"},
              {"delayAutomaticReplies", false},
              {"autoReplaceRelays", false},
              {"relays",
               {world.relay("relay1").url.toStdString(), world.relay("relay2").url.toStdString()}},
              {"fileServers",
               {world.fileServer("files1").url.toStdString(),
                world.fileServer("files2").url.toStdString()}}};
  // Replaces whole values by key and doesn't merge arrays: passing "relays" with one address
  // leaves one relay, not three.
  all.update(settings);
  UserDefaults defaults(UserDefaults::standardFile());
  for (const auto& [key, value] : all.items()) {
    if (value.is_boolean()) {
      defaults.set(key, value.get<bool>());
    } else if (value.is_number_integer()) {
      defaults.set(key, value.get<std::int64_t>());
    } else if (value.is_string()) {
      defaults.set(key, value.get<std::string>());
    } else if (value.is_array()) {
      defaults.set(key, value.get<UserDefaults::Strings>());
    } else {
      // Reached by a null, an object or a fraction. Keys handled earlier in the loop have already
      // been set by then.
      throw std::runtime_error("a setting of an unknown shape: " + key);
    }
  }
}

bool AppHarness::useTorNetwork() {
  const QString network = World::instance().dir() + "/tor/network.json";
  if (!QFile::exists(network)) return false;
  torBridges_ = headless::useTorNetwork(network);
  return true;
}

bool AppHarness::useTorNetworkWithPublicBridges() {
  if (!useTorNetwork()) return false;
  // Must follow useTorNetwork(), which stores the private network's bridges in the same field;
  // only that choice is replaced here.
  torBridges_ = TorBridges::builtInBridges();
  return true;
}

void AppHarness::start() {
  const std::filesystem::path dataFolder =
      QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString();
  // The claim is taken before anything of the app is made, and then handed to the window. A
  // restart therefore needs quit() first, so that the earlier window and its claim are gone.
  auto claim = platform::SingleInstance::claim(dataFolder, QString());
  if (claim.outcome != platform::SingleInstance::Outcome::primary) {
    throw std::runtime_error("another app holds the test's data folder");
  }
  RuvoApp::Environment environment = RuvoApp::Environment::system();
  // Without a call to one of the Tor methods the optional is empty and the environment keeps its
  // own bridges.
  if (torBridges_) environment.startup.messenger.tor.builtInBridges = *torBridges_;
  environment.updateBuild = updateBuild;
  window_ = std::make_unique<AppWindow>(std::move(environment), std::move(claim.instance));
  if (!window_->load()) throw std::runtime_error("the main window could not be made");
  QQuickWindow* main = window_->window();
  if (!QTest::qWaitForWindowExposed(main, 20000)) throw std::runtime_error("no window shown");
}

void AppHarness::quit() {
  // Makes a second quit harmless, as when a test quits and the destructor then does so again.
  if (!window_) return;
  window_.reset();
  // Lets events that were posted during the teardown run before the caller checks files or starts
  // again.
  QCoreApplication::processEvents();
}

QQuickWindow& AppHarness::window() {
  QQuickWindow* main = window_ ? window_->window() : nullptr;
  if (!main) throw std::runtime_error("the app has no window");
  return *main;
}

QObject* AppHarness::find(const QString& name) const {
  if (!window_) return nullptr;
  QQuickWindow* main = window_->window();
  if (!main) return nullptr;
  // The main window is searched first, so its item wins when another window has one of the same
  // name.
  if (QObject* found = findIn(main->contentItem(), name)) return found;
  for (QObject* root : window_->engine().rootObjects()) {
    if (QObject* found = findIn(root, name)) return found;
  }
  // The visual trees of the app's other windows (a Repeater's items have no object parent).
  for (QWindow* other : QGuiApplication::topLevelWindows()) {
    auto* quick = qobject_cast<QQuickWindow*>(other);
    if (quick && quick != main && quick->isVisible()) {
      if (QObject* found = findIn(quick->contentItem(), name)) return found;
    }
  }
  return nullptr;
}

QObject* AppHarness::waitForObject(const QString& name, std::chrono::milliseconds patience) {
  QObject* found = nullptr;
  // The condition stores what it found, so the object returned is the very one that ended the
  // wait. It still belongs to the app, and later events may delete it.
  waitUntil([&] { return (found = find(name)) != nullptr; },
            "nothing named " + name.toStdString() + " appeared", patience);
  return found;
}

void AppHarness::waitUntil(const std::function<bool()>& condition, const std::string& what,
                           std::chrono::milliseconds patience) {
  if (!QTest::qWaitFor(condition, static_cast<int>(patience.count()))) {
    // Taken before the throw, while the window still shows the state that kept the condition from
    // holding.
    shot(QStringLiteral("timed-out"));
    throw std::runtime_error("timed out: " + what);
  }
}

QString AppHarness::text(const QString& name) const {
  QObject* object = find(name);
  if (!object) throw std::runtime_error("nothing named " + name.toStdString());
  // Doesn't wait, unlike the input methods, and an object without a "text" property gives an empty
  // string instead of an error.
  return object->property("text").toString();
}

void AppHarness::settle(QQuickWindow& shown) {
  // A frame that began after now: its polish lays out what changed (a menu's rows placed while
  // it was hidden), and its swap puts that on the screen. A frame already being drawn when this
  // is called would show an older layout, hence the three steps.
  auto step = std::make_shared<std::atomic<int>>(0);
  // Takes a step; returns the slot that moves on from it to the next, and from no other.
  const auto stepFrom = [step](int from) {
    return [step, from] {
      int expected = from;
      // Moves on only when the counter equals `from`. If a frame is half drawn at the call, the
      // signals synchronizing, swapped, animating, synchronizing, swapped take the counter through
      // 0, 0, 1, 2, 3: the old frame's end counts for nothing.
      step->compare_exchange_strong(expected, from + 1);
    };
  };
  // Direct connections run the slot at the moment of the signal, in the thread that emits it;
  // queued ones would run later and lose the order being tracked.
  const std::array<QMetaObject::Connection, 3> connections{
      QObject::connect(&shown, &QQuickWindow::afterAnimating, &shown, stepFrom(0),
                       Qt::DirectConnection),
      QObject::connect(&shown, &QQuickWindow::afterSynchronizing, &shown, stepFrom(1),
                       Qt::DirectConnection),
      QObject::connect(&shown, &QQuickWindow::frameSwapped, &shown, stepFrom(2),
                       Qt::DirectConnection)};
  // An idle window draws no frames, so without this request the wait could run out.
  shown.update();
  waitUntil([&] { return step->load() == 3; }, "the window never draws");
  for (const auto& connection : connections) QObject::disconnect(connection);
}

void AppHarness::click(const QString& name) {
  auto* item = qobject_cast<QQuickItem*>(waitForObject(name));
  if (!item) throw std::runtime_error(name.toStdString() + " is not an item");
  waitUntil([item] { return item->isEnabled(); }, name.toStdString() + " stays disabled");
  // Comes before the position is computed: an item 100 by 40 at (10, 20) is clicked at (60, 40),
  // which would miss if a pending layout then moved it.
  settle(*item->window());
  const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  QTest::mouseClick(item->window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

void AppHarness::type(const QString& name, const QString& text) {
  auto* item = qobject_cast<QQuickItem*>(waitForObject(name));
  if (!item) throw std::runtime_error(name.toStdString() + " is not an item");
  item->forceActiveFocus();
  for (const QChar character : text) {
    // Each character is sent as text with no real key code, so the keyboard layout plays no part.
    // Text already in the field is not cleared first.
    QTest::sendKeyEvent(QTest::Click, item->window(), Qt::Key_unknown, QString(character),
                        Qt::NoModifier);
  }
}

void AppHarness::paste(const QString& name, const QString& text) {
  auto* item = qobject_cast<QQuickItem*>(waitForObject(name));
  if (!item) throw std::runtime_error(name.toStdString() + " is not an item");
  item->forceActiveFocus();
  // The clipboard has to be filled before Ctrl+V, and it keeps this text afterwards.
  QGuiApplication::clipboard()->setText(text);
  QTest::keyClick(item->window(), Qt::Key_V, Qt::ControlModifier);
}

void AppHarness::key(Qt::Key key, Qt::KeyboardModifiers modifiers) {
  QTest::keyClick(&window(), key, modifiers);
}

QString AppHarness::shot(const QString& step) { return shot(step, QString()); }

QString AppHarness::shot(const QString& step, const QString& windowOf) {
  // The main window unless the named object shows in another one.
  auto* item = windowOf.isEmpty() ? nullptr : qobject_cast<QQuickItem*>(find(windowOf));
  // Falls back to the main window when the name isn't found or isn't an item; it does not wait for
  // it.
  return saveShot(item ? item->window() : (window_ ? window_->window() : nullptr), step);
}

QString AppHarness::shotOf(const QString& windowName, const QString& step) {
  auto* other = qobject_cast<QQuickWindow*>(waitForObject(windowName));
  if (!other) throw std::runtime_error(windowName.toStdString() + " is not a window");
  return saveShot(other, step);
}

QString AppHarness::saveShot(QQuickWindow* shown, const QString& step) {
  // The counter is padded to two digits, so the first step "chats" gives 01-chats.png and files
  // sort in the order taken.
  const QString path = QStringLiteral("%1/%2-%3.png")
                           .arg(shotFolder_)
                           .arg(++shots_, 2, 10, QLatin1Char('0'))
                           .arg(step);
  // With no window, nothing is written but the number is used up and the path still returned, so a
  // timeout without a window can still report its own error.
  if (shown) shown->grabWindow().save(path);
  return path;
}

void AppHarness::keyIn(const QString& windowName, Qt::Key key, Qt::KeyboardModifiers modifiers) {
  auto* other = qobject_cast<QQuickWindow*>(waitForObject(windowName));
  if (!other) throw std::runtime_error(windowName.toStdString() + " is not a window");
  QTest::keyClick(other, key, modifiers);
}

}  // namespace ruvo::test
