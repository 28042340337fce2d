#pragma once

#include <QtQml/qqmlregistration.h>
#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVideoFrame>
#include <QVideoSink>
#include <functional>
#include <memory>
#include <optional>

#include "platform/Clock.hpp"
#include "ui/common/DialogService.hpp"

class QCamera;
class QMediaCaptureSession;

namespace ruvo {

// The QR scanner sheet: reads codes from the camera while the sheet is shown, or from an image
// file the user picks, and offers each decoded text to its caller's test; the first text the
// test accepts closes the sheet (`accepted`). Camera frames are decoded at most once per 0.25 s,
// one at a time (frames that come meanwhile are dropped), on a worker thread; so are images.
// Without a usable camera the sheet says so and still scans images. State starts afresh each
// time the sheet is made. Main thread only.
class QrScannerModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // The camera runs while true: the sheet sets it while shown.
  Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
  // Where the camera's picture goes (the preview's sink); its frames are decoded.
  Q_PROPERTY(QVideoSink* videoSink READ videoSink WRITE setVideoSink NOTIFY videoSinkChanged)
  // The caller's test of a decoded text, a function from text to bool: true accepts it.
  Q_PROPERTY(QJSValue codeTest READ codeTest WRITE setCodeTest NOTIFY codeTestChanged)
  // The last problem, shown as given; empty for none.
  Q_PROPERTY(QString message READ message NOTIFY messageChanged)
  // No camera, or it failed (no access to the device, or it is in use).
  Q_PROPERTY(bool cameraDenied READ cameraDenied NOTIFY cameraDeniedChanged)
  // An image is being chosen or read: "Scan from Image…" waits.
  Q_PROPERTY(bool importing READ importing NOTIFY importingChanged)
  Q_PROPERTY(QString cameraUnavailableTitle READ cameraUnavailableTitle CONSTANT)
  Q_PROPERTY(QString cameraUnavailableText READ cameraUnavailableText CONSTANT)

 public:
  static constexpr auto decodeInterval = std::chrono::milliseconds(250);
  // An image larger than this (at four bytes a pixel) is not read.
  static constexpr qint64 maxImageBytes = 128LL * 1024 * 1024;

  // Takes the clock and dialogs of the app's context.
  explicit QrScannerModel(QObject* parent = nullptr);
  // Takes the clock that paces the camera's decoding and the dialog service for the image panel
  // (null: no panel); both outlive the sheet.
  QrScannerModel(platform::Clock& clock, DialogService* dialogs, QObject* parent = nullptr);
  ~QrScannerModel() override;

  bool active() const noexcept { return active_; }
  void setActive(bool active);
  QVideoSink* videoSink() const noexcept { return videoSink_; }
  void setVideoSink(QVideoSink* sink);
  QJSValue codeTest() const { return scriptTest_; }
  void setCodeTest(const QJSValue& test);
  // Takes the caller's test as a C++ function, in place of a script one.
  void setCodeCheck(std::function<bool(const QString&)> test);
  const QString& message() const noexcept { return message_; }
  bool cameraDenied() const noexcept { return cameraDenied_; }
  bool importing() const noexcept { return importing_; }
  // Whether a camera frame is being decoded now.
  bool decodingFrame() const noexcept { return decodingFrame_; }

  // Takes nothing; asks for an image file and scans it.
  Q_INVOKABLE void scanFromImage();
  // Takes an image file's path; reads and decodes it off this thread, then offers its codes in
  // order until one is accepted.
  Q_INVOKABLE void importImage(const QString& path);

  static QString cameraUnavailableTitle();
  static QString cameraUnavailableText();
  static QString rejectedText();
  static QString unreadableImageText();
  static QString noCodeText();

 signals:
  void activeChanged();
  void videoSinkChanged();
  void codeTestChanged();
  void messageChanged();
  void cameraDeniedChanged();
  void importingChanged();
  // A code was accepted: the sheet closes. Sent on the turn after the caller's test accepted it.
  void accepted();

 private:
  void startCamera();
  void stopCamera();
  void onFrame(const QVideoFrame& frame);
  void onFrameDecoded(const QStringList& texts);
  void onImageDecoded(const std::optional<QStringList>& texts);
  bool offer(const QString& text);
  void finish();
  void setMessage(const QString& message);
  void setCameraDenied(bool denied);
  void setImporting(bool importing);

  platform::Clock* clock_;
  QPointer<DialogService> dialogs_;
  bool active_ = false;
  bool done_ = false;
  QPointer<QVideoSink> videoSink_;
  QMetaObject::Connection frames_;
  QJSValue scriptTest_;
  std::function<bool(const QString&)> test_;
  QString message_;
  bool cameraDenied_ = false;
  bool importing_ = false;
  bool decodingFrame_ = false;
  std::optional<platform::Clock::Duration> lastScan_;
  std::unique_ptr<QMediaCaptureSession> session_;
  std::unique_ptr<QCamera> camera_;
};

}  // namespace ruvo
