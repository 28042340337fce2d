// The benchmarks' probe: it reports the first frame that shows rows in the list it watches (the
// chat list unless told otherwise), once, and never a frame before the rows are on screen.
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>
#include <atomic>
#include <memory>
#include <vector>

#include "app/FirstDrawProbe.hpp"

namespace ruvo {
namespace {

// A window whose chat list starts empty and hidden, beside a chat's empty message list; a
// spinning square keeps frames coming.
constexpr const char* windowSource = R"(
import QtQuick
Window {
    width: 200; height: 200; visible: true
    property int rows: 0
    property bool listShown: false
    property int messageRows: 0
    ListView {
        objectName: "chatMessages"
        x: 100; width: 100; height: 200
        model: messageRows
        delegate: Rectangle { width: 100; height: 20; color: "seagreen" }
    }
    ListView {
        objectName: "chatList"
        anchors.fill: parent
        visible: listShown
        model: rows
        delegate: Rectangle { width: 200; height: 20; color: "steelblue" }
    }
    Rectangle {
        width: 10; height: 10; color: "black"
        NumberAnimation on rotation { from: 0; to: 360; duration: 500; loops: Animation.Infinite }
    }
}
)";

// The window above, made in an engine of its own.
struct TestWindow {
  TestWindow() {
    QQmlComponent component(&engine);
    component.setData(windowSource, QUrl());
    root.reset(component.create());
    window = qobject_cast<QQuickWindow*>(root.get());
    error = component.errorString();
  }
  QQmlEngine engine;
  std::unique_ptr<QObject> root;
  QQuickWindow* window = nullptr;
  QString error;
};

TEST(FirstDrawProbe, ReportsTheFirstFrameWithRowsInTheShownChatListOncePerStart) {
  TestWindow made;
  QObject* root = made.root.get();
  QQuickWindow* window = made.window;
  ASSERT_NE(window, nullptr) << made.error.toStdString();

  FirstDrawProbe probe(std::chrono::milliseconds(1));
  probe.watch(window);
  std::vector<FirstDrawProbe::Figures> reports;
  QObject::connect(&probe, &FirstDrawProbe::drawn,
                   [&](const FirstDrawProbe::Figures& figures) { reports.push_back(figures); });
  std::atomic<int> frames = 0;
  QObject::connect(window, &QQuickWindow::frameSwapped, [&] { ++frames; });
  const auto framesGoBy = [&](int count) {
    const int until = frames + count;
    return QTest::qWaitFor([&] { return frames >= until; }, 20000);
  };

  ASSERT_TRUE(framesGoBy(3));
  EXPECT_TRUE(reports.empty()) << "an empty list";
  root->setProperty("rows", 5);
  ASSERT_TRUE(framesGoBy(3));
  EXPECT_TRUE(reports.empty()) << "rows in a hidden list";

  root->setProperty("listShown", true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !reports.empty(); }, 20000));
  ASSERT_TRUE(framesGoBy(3));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].heartbeatMs, 1);
  EXPECT_GT(reports[0].elapsedMs, 0);
  EXPECT_GE(reports[0].elapsedMs, reports[0].longestGapMs);

  // A restart (the unlock's measurement) reports the rows' next frame again, once.
  probe.restart();
  ASSERT_TRUE(QTest::qWaitFor([&] { return reports.size() == 2; }, 20000));
  ASSERT_TRUE(framesGoBy(3));
  EXPECT_EQ(reports.size(), 2u);
}

// Work queued behind the frame (the messenger's start) counts: the report waits for it, once.
TEST(FirstDrawProbe, AfterTheFrameTheReportWaitsUntilTheConditionHolds) {
  TestWindow made;
  QObject* root = made.root.get();
  QQuickWindow* window = made.window;
  ASSERT_NE(window, nullptr) << made.error.toStdString();
  root->setProperty("rows", 5);
  root->setProperty("listShown", true);

  FirstDrawProbe probe(std::chrono::milliseconds(1));
  bool settled = false;
  int asked = 0;
  probe.waitAfterDrawing([&] {
    ++asked;
    return settled;
  });
  probe.watch(window);
  std::vector<FirstDrawProbe::Figures> reports;
  QObject::connect(&probe, &FirstDrawProbe::drawn,
                   [&](const FirstDrawProbe::Figures& figures) { reports.push_back(figures); });

  ASSERT_TRUE(QTest::qWaitFor([&] { return asked > 3; }, 20000)) << "never drawn";
  EXPECT_TRUE(reports.empty()) << "reported before the condition held";
  settled = true;
  ASSERT_TRUE(QTest::qWaitFor([&] { return !reports.empty(); }, 20000));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_GT(reports[0].elapsedMs, 0);
}

TEST(FirstDrawProbe, WatchesOnlyTheListItIsGivenByName) {
  TestWindow made;
  QObject* root = made.root.get();
  QQuickWindow* window = made.window;
  ASSERT_NE(window, nullptr) << made.error.toStdString();

  FirstDrawProbe probe(std::chrono::milliseconds(1));
  probe.watch(window, QStringLiteral("chatMessages"));
  int reports = 0;
  QObject::connect(&probe, &FirstDrawProbe::drawn, [&] { ++reports; });
  std::atomic<int> frames = 0;
  QObject::connect(window, &QQuickWindow::frameSwapped, [&] { ++frames; });

  root->setProperty("rows", 5);
  root->setProperty("listShown", true);
  const int until = frames + 3;
  ASSERT_TRUE(QTest::qWaitFor([&] { return frames >= until; }, 20000));
  EXPECT_EQ(reports, 0) << "rows in the chat list, none in the watched list";

  root->setProperty("messageRows", 3);
  EXPECT_TRUE(QTest::qWaitFor([&] { return reports == 1; }, 20000));
}

}  // namespace
}  // namespace ruvo
