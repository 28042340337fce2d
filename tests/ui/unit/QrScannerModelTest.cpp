// The QR scanner's decisions: camera frames (in the pixel formats cameras send) decoded at most
// once per 0.25 s of the clock and one at a time, the first accepted code closing the sheet;
// images decoded off the GUI thread, their codes offered in order until one is accepted, with a
// text for each way an image fails; and without a camera, the sheet says so.
#include <gtest/gtest.h>

#include <QCameraDevice>
#include <QCoreApplication>
#include <QFile>
#include <QMediaDevices>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/VirtualClock.hpp"
#include "platform/qr/QrCode.hpp"
#include "ui/ScriptedDialogs.hpp"
#include "ui/conversation/QrScannerModel.hpp"
#include "ui/unit/AppTestSupport.hpp"

namespace ruvo::test {
namespace {

using namespace std::chrono_literals;

// Takes texts; returns them as QR codes side by side on white, four modules apart.
QImage codes(const QStringList& texts, int scale = 4) {
  std::vector<platform::QrCode> made;
  int width = 4 * scale;
  int height = 0;
  for (const QString& text : texts) {
    made.push_back(platform::QrCode::encode(text.toStdString()));
    width += (made.back().size() + 4) * scale;
    height = std::max(height, (made.back().size() + 8) * scale);
  }
  QImage image(std::max(width, 64), std::max(height, 64), QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  int x = 4 * scale;
  for (const platform::QrCode& code : made) {
    painter.drawImage(QRect(x, 4 * scale, code.size() * scale, code.size() * scale), code.image());
    x += (code.size() + 4) * scale;
  }
  return image;
}

// Takes an image and a camera pixel format; returns the image as a frame of that format.
QVideoFrame frameOf(const QImage& picture, QVideoFrameFormat::PixelFormat pixels) {
  const QImage gray = picture.convertToFormat(QImage::Format_Grayscale8);
  QVideoFrame frame(QVideoFrameFormat(picture.size() / 2 * 2, pixels));
  if (!frame.map(QVideoFrame::WriteOnly)) return {};
  const int width = frame.width();
  const int height = frame.height();
  for (int y = 0; y < height; ++y) {
    const uchar* luma = gray.constScanLine(y);
    uchar* line = frame.bits(0) + static_cast<qsizetype>(y) * frame.bytesPerLine(0);
    switch (pixels) {
      case QVideoFrameFormat::Format_NV12:
        std::memcpy(line, luma, static_cast<std::size_t>(width));
        break;
      case QVideoFrameFormat::Format_YUYV:
        for (int x = 0; x < width; ++x) {
          line[2 * x] = luma[x];
          line[2 * x + 1] = 128;
        }
        break;
      default: {  // BGRA
        const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
        std::memcpy(line, argb.constScanLine(y), static_cast<std::size_t>(width) * 4);
        break;
      }
    }
  }
  if (pixels == QVideoFrameFormat::Format_NV12) {
    // Chroma without colour.
    std::memset(frame.bits(1), 128, static_cast<std::size_t>(frame.mappedBytes(1)));
  }
  frame.unmap();
  return frame;
}

class QrScannerModelTest : public ::testing::Test {
 protected:
  QrScannerModelTest() {
    model.setVideoSink(&sink);
    model.setCodeCheck([this](const QString& text) {
      offers.push_back(text);
      return accept(text);
    });
  }

  // Takes a frame after `after` on the clock; waits until any decoding it started is done.
  void show(const QVideoFrame& frame, platform::Clock::Duration after) {
    clock.advance(after);
    sink.setVideoFrame(frame);
    ASSERT_TRUE(eventually([this] { return !model.decodingFrame(); }));
  }

  // Takes a path; scans the image there and waits until it is done.
  void scanImage(const QString& path) {
    model.importImage(path);
    ASSERT_TRUE(eventually([this] { return !model.importing(); }));
  }

  platform::VirtualClock clock{std::chrono::system_clock::now()};
  ScriptedDialogs dialogs;
  QVideoSink sink;
  QrScannerModel model{clock, &dialogs};
  QSignalSpy accepted{&model, &QrScannerModel::accepted};
  std::function<bool(const QString&)> accept = [](const QString&) { return false; };
  QStringList offers;
  QTemporaryDir dir;
};

TEST_F(QrScannerModelTest, CameraFramesOfEachPixelFormatAreRead) {
  const QImage picture = codes({"ruvo://invite#frame"});
  for (const auto pixels : {QVideoFrameFormat::Format_NV12, QVideoFrameFormat::Format_YUYV,
                            QVideoFrameFormat::Format_BGRA8888}) {
    offers.clear();
    show(frameOf(picture, pixels), 1s);
    EXPECT_EQ(offers, QStringList{"ruvo://invite#frame"}) << pixels;
  }
  EXPECT_EQ(model.message(), QrScannerModel::rejectedText());
  QCoreApplication::processEvents();
  EXPECT_EQ(accepted.count(), 0);
}

TEST_F(QrScannerModelTest, AtMostFourAttemptsASecondOneAtATimeAndTheFirstAcceptedCloses) {
  // The sink passes on only frames that differ from the one before: each is made afresh.
  const QImage picture = codes({"wanted"});
  auto frame = [&] { return frameOf(picture, QVideoFrameFormat::Format_NV12); };
  // Thirty frames a second for a second: an attempt only when more than 0.25 s have passed.
  for (int i = 0; i < 30; ++i) show(frame(), 33ms);
  EXPECT_EQ(offers.size(), 4);

  // A frame that comes while one is decoded is dropped.
  clock.advance(1s);
  sink.setVideoFrame(frame());
  clock.advance(1s);
  sink.setVideoFrame(frame());
  ASSERT_TRUE(eventually([this] { return !model.decodingFrame(); }));
  EXPECT_EQ(offers.size(), 5);

  // A frame without a code is an attempt that offers nothing.
  show(frameOf(codes({}), QVideoFrameFormat::Format_NV12), 1s);
  EXPECT_EQ(offers.size(), 5);

  accept = [](const QString& text) { return text == "wanted"; };
  show(frame(), 1s);
  EXPECT_TRUE(eventually([this] { return accepted.count() == 1; }));
  // Closed: later frames are not offered.
  show(frame(), 1s);
  EXPECT_EQ(offers.size(), 6);
  EXPECT_EQ(accepted.count(), 1);
}

TEST_F(QrScannerModelTest, ImagesGiveTheirCodesInOrderOrSayWhatWentWrong) {
  const QString twoCodes = dir.filePath("two.png");
  ASSERT_TRUE(codes({"first", "second"}).save(twoCodes));
  const QString blank = dir.filePath("blank.png");
  ASSERT_TRUE(codes({}).save(blank));
  const QString text = dir.filePath("notes.png");
  {
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("This is a text file, not an image.\n");
  }
  struct Case {
    const char* what;
    QString path;
    QString message;
    int offered;
  };
  const std::vector<Case> cases = {
      {"a text file", text, QrScannerModel::unreadableImageText(), 0},
      {"a missing file", dir.filePath("gone.png"), QrScannerModel::unreadableImageText(), 0},
      {"an image without a code", blank, QrScannerModel::noCodeText(), 0},
      {"two codes, neither wanted", twoCodes, QrScannerModel::rejectedText(), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    offers.clear();
    scanImage(c.path);
    EXPECT_EQ(model.message(), c.message);
    EXPECT_EQ(offers.size(), c.offered);
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(accepted.count(), 0);

  // The second code offered is the one wanted: the first is turned down, the sheet closes.
  offers.clear();
  accept = [this](const QString&) { return offers.size() == 2; };
  scanImage(twoCodes);
  EXPECT_EQ(QSet<QString>(offers.begin(), offers.end()), (QSet<QString>{"first", "second"}));
  EXPECT_TRUE(eventually([this] { return accepted.count() == 1; }));
}

TEST_F(QrScannerModelTest, TheImagePanelAsksForImagesAndACancelChangesNothing) {
  const QString path = dir.filePath("code.png");
  ASSERT_TRUE(codes({"wanted"}).save(path));
  accept = [](const QString& text) { return text == "wanted"; };
  dialogs.fileAnswers = {std::nullopt, path};

  model.scanFromImage();
  EXPECT_TRUE(model.importing());
  ASSERT_TRUE(eventually([this] { return !model.importing(); }));
  EXPECT_TRUE(offers.isEmpty());
  EXPECT_TRUE(model.message().isEmpty());

  model.scanFromImage();
  ASSERT_TRUE(eventually([this] { return accepted.count() == 1; }));
  ASSERT_EQ(dialogs.panels.size(), 2u);
  const QString filter = dialogs.panels.front().nameFilters.join(' ');
  EXPECT_TRUE(filter.contains("*.png") && filter.contains("*.jpg")) << filter.toStdString();
}

TEST_F(QrScannerModelTest, WithoutACameraTheSheetSaysSoAndStillScansImages) {
  if (!QMediaDevices::videoInputs().isEmpty()) GTEST_SKIP() << "this machine has a camera";
  model.setActive(true);
  EXPECT_TRUE(model.cameraDenied());
  EXPECT_EQ(model.cameraUnavailableText(),
            "No camera is available to Ruvo, or it is in use. You can scan from an image.");
  const QString path = dir.filePath("code.png");
  ASSERT_TRUE(codes({"wanted"}).save(path));
  accept = [](const QString& text) { return text == "wanted"; };
  scanImage(path);
  EXPECT_TRUE(eventually([this] { return accepted.count() == 1; }));
  model.setActive(false);
}

}  // namespace
}  // namespace ruvo::test
