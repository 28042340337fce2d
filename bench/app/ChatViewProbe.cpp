// One long chat in the app as `ruvo` makes it, on a data folder whose only chat holds many
// messages (app_bench_data 1 N). Once the chat list shows, it does one of two things:
//
//   app_chat_probe view FILE   opens the chat: the time until its message list model is ready
//                              (the GUI thread's first free moment) and until the chat's first
//                              frame with rows; the resident memory with the chat open against
//                              before; the frame times of scrolling it from the newest message
//                              to the oldest a page at a time, beside frames that move it by one
//                              pixel; then attaches FILE through the composer: the longest
//                              GUI-thread gap until its sealing is done, beside the time the
//                              sealing took and the same sealing alone on this thread.
//   app_chat_probe model       the yardstick: the chat's message list model made alone, and the
//                              resident memory it adds.
//   app_chat_probe open KIND   on the data of app_bench_data groups: opens the newest group
//                              (KIND group) or the one chat (KIND chat, the yardstick of a chat
//                              of the same size): the times until the model is ready and until
//                              the first frame with rows, and the resident memory it adds.
//
// Each prints one line of name=value pairs. Run in the data folder and keyring the app uses,
// with a display (software rendering is the caller's choice: QT_QUICK_BACKEND=software).
#include <malloc.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>
#include <QtQml/QQmlExtensionPlugin>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "app/AppWindow.hpp"
#include "app/FirstDrawProbe.hpp"
#include "app/ShownItem.hpp"
#include "messenger/FileAttaching.hpp"
#include "messenger/Messenger.hpp"
#include "platform/crypto/PlatformCrypto.hpp"
#include "ui/common/AppContext.hpp"
#include "ui/conversation/ChatListModel.hpp"
#include "ui/conversation/ComposerModel.hpp"
#include "ui/conversation/MessageListModel.hpp"

Q_IMPORT_QML_PLUGIN(Ruvo_AppPlugin)
Q_IMPORT_QML_PLUGIN(Ruvo_ConversationPlugin)
Q_IMPORT_QML_PLUGIN(Ruvo_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Ruvo_SelfTestPlugin)
Q_IMPORT_QML_PLUGIN(Ruvo_BackupPlugin)
Q_IMPORT_QML_PLUGIN(Ruvo_CommonPlugin)
Q_IMPORT_QML_PLUGIN(Ruvo_GroupsPlugin)

namespace {

using namespace ruvo;
using bench::shownItem;

constexpr double nsPerMs = 1e6;

// Resident memory after handing freed heap back, so that what was freed does not count.
double residentKib() {
  ::malloc_trim(0);
  long pages = 0;
  long resident = 0;
  if (std::FILE* file = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(file, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(file);
  }
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1024.0;
}

// A 5 ms timer on the GUI thread; its longest gap between ticks is the longest time the thread
// was busy.
class Heartbeat {
 public:
  Heartbeat() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { beat(); });
    timer_.start();
    clock_.start();
  }
  void restart() {
    last_ = clock_.nsecsElapsed();
    longest_ = 0;
  }
  void beat() {
    const qint64 now = clock_.nsecsElapsed();
    longest_ = std::max(longest_, now - last_);
    last_ = now;
  }
  double longestMs() const { return static_cast<double>(longest_) / nsPerMs; }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  qint64 longest_ = 0;
};

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

// Moves a list view by a step per frame and records, for each frame, the time from the move to
// the frame's swap (where the list makes its new rows, the scene is synced and drawn).
class FrameStepper : public QObject {
 public:
  // Takes the window, the list, a step that moves it (false: nothing left to move) and what to
  // do with the frame times once done.
  FrameStepper(QQuickWindow* window, std::function<bool()> step,
               std::function<void(std::vector<double>)> done)
      : window_(window), step_(std::move(step)), done_(std::move(done)) {
    connect(window, &QQuickWindow::frameSwapped, this, &FrameStepper::swapped,
            Qt::QueuedConnection);
    clock_.start();
  }
  void start() { next(); }

 private:
  void next() {
    if (!step_()) {
      disconnect(window_, nullptr, this, nullptr);
      done_(std::move(times_));
      return;
    }
    moved_ = clock_.nsecsElapsed();
    window_->update();
  }
  void swapped() {
    if (moved_ < 0) return;
    times_.push_back(static_cast<double>(clock_.nsecsElapsed() - moved_) / nsPerMs);
    moved_ = -1;
    next();
  }

  QQuickWindow* window_;
  std::function<bool()> step_;
  std::function<void(std::vector<double>)> done_;
  QElapsedTimer clock_;
  qint64 moved_ = -1;
  std::vector<double> times_;
};

struct Run {
  QQuickWindow* window = nullptr;
  Messenger* messenger = nullptr;
  QString chatId;
  QString file;
  QString line;
  std::unique_ptr<FirstDrawProbe> opening;
  std::unique_ptr<Heartbeat> heartbeat;
  std::unique_ptr<FrameStepper> stepper;
  std::unique_ptr<ComposerModel> composer;
  double closedKib = 0;
  QTimer poll;

  void add(const QString& name, double value) {
    line += QStringLiteral("%1=%2 ").arg(name).arg(value, 0, 'f', 1);
  }
  // Takes a prefix and frame times; adds their median, p99 and maximum.
  void addFrames(const QString& prefix, const std::vector<double>& times) {
    add(prefix + QStringLiteral("_median_ms"), percentile(times, 0.5));
    add(prefix + QStringLiteral("_p99_ms"), percentile(times, 0.99));
    add(prefix + QStringLiteral("_max_ms"), percentile(times, 1.0));
  }
  void finish() {
    std::printf("%s\n", line.trimmed().toUtf8().constData());
    std::fflush(stdout);
    ::_exit(0);  // writes nothing on the way out, as the app's own benchmark exit
  }
  static void fail(const char* why) {
    std::fprintf(stderr, "%s\n", why);
    ::_exit(1);
  }

  void measureModel() {
    const double before = residentKib();
    QElapsedTimer clock;
    clock.start();
    auto model = std::make_unique<MessageListModel>(messenger);
    model->setChatId(chatId);
    add(QStringLiteral("model_ms"), static_cast<double>(clock.nsecsElapsed()) / nsPerMs);
    if (model->rowCount() == 0) fail("the model did not read the chat");
    add(QStringLiteral("model_kib"), residentKib() - before);
    add(QStringLiteral("rows"), model->rowCount());
    finish();
  }

  // Takes whether to go on to scrolling and attaching once the chat is drawn, or to end there.
  void open(bool andUse = true) {
    closedKib = residentKib();
    opening = std::make_unique<FirstDrawProbe>(std::chrono::milliseconds(5));
    opening->watch(window, QStringLiteral("chatMessages"));
    QObject::connect(opening.get(), &FirstDrawProbe::drawn,
                     [this, andUse](const FirstDrawProbe::Figures& figures) {
                       // The first tick comes once the GUI thread is free: the model is ready.
                       add(QStringLiteral("ready_ms"), figures.firstBeatMs);
                       add(QStringLiteral("drawn_ms"), figures.elapsedMs);
                       add(QStringLiteral("open_gap_ms"), figures.longestGapMs);
                       QTimer::singleShot(1000, [this, andUse] {
                         add(QStringLiteral("open_kib"), residentKib() - closedKib);
                         add(QStringLiteral("rows"), list()->property("count").toDouble());
                         if (andUse) {
                           scrollPages();
                         } else {
                           finish();
                         }
                       });
                     });
    AppContext::current()->router()->setSelectedContactText(chatId);
  }

  QQuickItem* list() const {
    QQuickItem* item = shownItem(window, QStringLiteral("chatMessages"));
    if (!item) fail("the chat's list is not shown");
    return item;
  }

  void scrollPages() {
    QQuickItem* view = list();
    int pages = 0;
    stepper = std::make_unique<FrameStepper>(
        window,
        [this, view, pages]() mutable {
          if (view->property("atYBeginning").toBool() || ++pages > 100000) return false;
          const qreal y = view->property("contentY").toReal();
          view->setProperty("contentY", y - view->height());
          return true;
        },
        [this](std::vector<double> times) {
          add(QStringLiteral("pages"), static_cast<double>(times.size()));
          addFrames(QStringLiteral("page"), times);
          QTimer::singleShot(0, [this] { nudge(); });
        });
    stepper->start();
  }

  // The yardstick of a frame: the list moved by one pixel, down and up, with no new rows.
  void nudge() {
    QQuickItem* view = list();
    int frames = 0;
    stepper = std::make_unique<FrameStepper>(
        window,
        [view, frames]() mutable {
          if (++frames > 200) return false;
          const qreal y = view->property("contentY").toReal();
          view->setProperty("contentY", y + (frames % 2 == 0 ? -1 : 1));
          return true;
        },
        [this](std::vector<double> times) {
          addFrames(QStringLiteral("pixel"), times);
          QTimer::singleShot(500, [this] { attach(); });
        });
    stepper->start();
  }

  void attach() {
    composer = std::make_unique<ComposerModel>(messenger);
    composer->setContactId(chatId);
    QObject::connect(composer.get(), &ComposerModel::failed, [](const QString& text) {
      std::fprintf(stderr, "%s\n", text.toUtf8().constData());
      ::_exit(1);
    });
    heartbeat = std::make_unique<Heartbeat>();
    QElapsedTimer clock;
    clock.start();
    heartbeat->restart();
    composer->sendFiles({QUrl::fromLocalFile(file)});
    add(QStringLiteral("attach_call_ms"), static_cast<double>(clock.nsecsElapsed()) / nsPerMs);
    if (!composer->isReadingFiles()) fail("the file was not taken");
    poll.disconnect();
    // The file is read on a worker, then attached and sealed on another.
    QObject::connect(&poll, &QTimer::timeout, [this, clock] {
      if (composer->isReadingFiles() || !messenger->attaching.empty()) return;
      poll.stop();
      add(QStringLiteral("attach_sealed_ms"), static_cast<double>(clock.nsecsElapsed()) / nsPerMs);
      // The sealed message is saved and the list takes its row: still part of the stall.
      QTimer::singleShot(300, [this] {
        add(QStringLiteral("attach_gap_ms"), heartbeat->longestMs());
        sealAlone();
      });
    });
    poll.start(1);
  }

  void sealAlone() {
    QFile source(file);
    if (!source.open(QIODevice::ReadOnly)) fail("cannot read the file");
    const QByteArray data = source.readAll();
    QElapsedTimer clock;
    clock.start();
    sealAttachedFile(ByteView(reinterpret_cast<const std::uint8_t*>(data.constData()),
                              static_cast<std::size_t>(data.size())),
                     platform::SymmetricKey::random(32), QUuid::createUuid());
    add(QStringLiteral("seal_alone_ms"), static_cast<double>(clock.nsecsElapsed()) / nsPerMs);
    finish();
  }
};

}  // namespace

int main(int argc, char** argv) {
  using namespace ruvo;
  const QString mode = argc >= 2 ? QString::fromLocal8Bit(argv[1]) : QString();
  const QString kind = argc == 3 ? QString::fromLocal8Bit(argv[2]) : QString();
  const bool opening = mode == QLatin1String("open") &&
                       (kind == QLatin1String("group") || kind == QLatin1String("chat"));
  if (!((mode == QLatin1String("view") && argc == 3) ||
        (mode == QLatin1String("model") && argc == 2) || opening)) {
    std::fputs("usage: app_chat_probe view FILE | model | open group|chat\n", stderr);
    return 2;
  }
  QGuiApplication app(argc, argv);
  AppWindow::describeApplication();
  AppWindow window(RuvoApp::Environment::system());
  if (!window.load()) return 1;
  Run run;
  run.window = window.window();
  if (argc == 3 && !opening) run.file = QString::fromLocal8Bit(argv[2]);

  // Waits for the chat list, then lets the start settle before measuring.
  int tries = 0;
  QObject::connect(&run.poll, &QTimer::timeout, [&] {
    QQuickItem* chats = shownItem(run.window, QStringLiteral("chatList"));
    if (!chats || chats->property("count").toInt() == 0 || !run.window->isExposed()) {
      if (++tries > 2400) Run::fail("no chat list within 120 s");
      return;
    }
    run.poll.stop();
    run.messenger = AppContext::current()->messenger();
    const auto list = ChatListModel::chats(run.messenger->context);
    if (opening) {
      // The newest of its kind: the large group, or the one chat.
      const bool group = kind == QLatin1String("group");
      const auto found = std::find_if(list.begin(), list.end(), [group](const auto& chat) {
        return (chat.group != nullptr) == group;
      });
      if (found == list.end()) Run::fail("no chat of that kind");
      run.chatId = idText(found->id);
    } else {
      if (list.size() != 1 || !list.front().contact) Run::fail("expected one chat");
      run.chatId = idText(list.front().id);
    }
    QTimer::singleShot(1500, [&run, mode, opening] {
      if (opening) {
        run.open(false);
      } else if (mode == QLatin1String("model")) {
        run.measureModel();
      } else {
        run.open();
      }
    });
  });
  run.poll.start(50);
  return QGuiApplication::exec();
}
