#include "ui/conversation/QrScannerModel.hpp"

#include <QCamera>
#include <QFutureWatcher>
#include <QImageReader>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include "platform/qr/FrameImage.hpp"
#include "platform/qr/QrDecoder.hpp"
#include "ui/common/AppContext.hpp"

namespace ruvo {

namespace {

// Takes a path; returns the codes of the image there, or nothing when it cannot be read as an
// image. Runs on a worker thread.
std::optional<QStringList> decodeImageFile(const QString& path) {
  QImageReader reader(path);
  // The header's size is checked before any pixel is allocated.
  const QSize size = reader.size();
  if (size.isValid() &&
      static_cast<qint64>(size.width()) * size.height() * 4 > QrScannerModel::maxImageBytes) {
    return std::nullopt;
  }
  const QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  return platform::decodeQrCodes(image);
}

// Takes a future and what to do with its result; calls it on `context`'s thread when the work
// is done, unless `context` is gone by then.
template <typename Result, typename Handler>
void whenDone(QObject* context, QFuture<Result> future, Handler handler) {
  auto* watcher = new QFutureWatcher<Result>(context);
  QObject::connect(watcher, &QFutureWatcher<Result>::finished, context,
                   [watcher, handler = std::move(handler)] {
                     watcher->deleteLater();
                     handler(watcher->result());
                   });
  watcher->setFuture(std::move(future));
}

}  // namespace

QrScannerModel::QrScannerModel(QObject* parent)
    : QrScannerModel(AppContext::current()->clock(), AppContext::current()->dialogs(), parent) {}

QrScannerModel::QrScannerModel(platform::Clock& clock, DialogService* dialogs, QObject* parent)
    : QObject(parent), clock_(&clock), dialogs_(dialogs) {}

QrScannerModel::~QrScannerModel() { stopCamera(); }

QString QrScannerModel::cameraUnavailableTitle() { return tr("Camera unavailable"); }

QString QrScannerModel::cameraUnavailableText() {
  return tr("No camera is available to Ruvo, or it is in use. You can scan from an image.");
}

QString QrScannerModel::rejectedText() {
  return tr("That QR code isn't the one we're looking for.");
}

QString QrScannerModel::unreadableImageText() { return tr("Couldn't open that image."); }

QString QrScannerModel::noCodeText() { return tr("No QR code found in that image."); }

void QrScannerModel::setActive(bool active) {
  Q_ASSERT(QThread::currentThread() == thread());
  if (active == active_) return;
  active_ = active;
  if (active_ && !done_) {
    startCamera();
  } else {
    stopCamera();
  }
  emit activeChanged();
}

void QrScannerModel::setVideoSink(QVideoSink* sink) {
  if (sink == videoSink_) return;
  disconnect(frames_);
  videoSink_ = sink;
  if (sink) {
    // Frames come on the camera's own thread and queue here; those that come while one is
    // decoded, or too soon after the last, are dropped.
    frames_ = connect(sink, &QVideoSink::videoFrameChanged, this, &QrScannerModel::onFrame);
  }
  if (session_) session_->setVideoSink(sink);
  emit videoSinkChanged();
}

void QrScannerModel::setCodeTest(const QJSValue& test) {
  scriptTest_ = test;
  test_ = nullptr;
  emit codeTestChanged();
}

void QrScannerModel::setCodeCheck(std::function<bool(const QString&)> test) {
  test_ = std::move(test);
  scriptTest_ = QJSValue();
  emit codeTestChanged();
}

void QrScannerModel::startCamera() {
  if (camera_) return;
  if (QMediaDevices::videoInputs().isEmpty()) {
    setCameraDenied(true);
    return;
  }
  camera_ = std::make_unique<QCamera>(QMediaDevices::defaultVideoInput());
  // No access to the device, or another program holds it.
  connect(camera_.get(), &QCamera::errorOccurred, this, [this](QCamera::Error error) {
    if (error == QCamera::NoError) return;
    setCameraDenied(true);
    stopCamera();
  });
  session_ = std::make_unique<QMediaCaptureSession>();
  session_->setCamera(camera_.get());
  session_->setVideoSink(videoSink_);
  setCameraDenied(false);
  camera_->start();
}

void QrScannerModel::stopCamera() {
  if (!camera_) return;
  camera_->stop();
  session_->setVideoSink(nullptr);
  session_.reset();
  // Deleted later: this may run inside the camera's own error signal.
  camera_.release()->deleteLater();
}

void QrScannerModel::onFrame(const QVideoFrame& frame) {
  if (done_ || decodingFrame_ || !frame.isValid()) return;
  const platform::Clock::Duration now = clock_->continuousNow();
  if (lastScan_ && now - *lastScan_ <= decodeInterval) return;
  lastScan_ = now;
  decodingFrame_ = true;
  whenDone(this, QtConcurrent::run([frame] {
             return platform::decodeQrCodes(platform::frameLuma(frame));
           }),
           [this](const QStringList& texts) { onFrameDecoded(texts); });
}

void QrScannerModel::onFrameDecoded(const QStringList& texts) {
  decodingFrame_ = false;
  if (done_ || texts.isEmpty()) return;
  // The first code of the frame; one that stays in view comes again with a later frame.
  if (offer(texts.first())) {
    finish();
  } else {
    setMessage(rejectedText());
  }
}

void QrScannerModel::scanFromImage() {
  Q_ASSERT(QThread::currentThread() == thread());
  if (importing_ || done_ || !dialogs_) return;
  QStringList patterns;
  for (const QByteArray& format : QImageReader::supportedImageFormats()) {
    patterns << QStringLiteral("*.") + QString::fromLatin1(format);
  }
  DialogService::FilePanel panel;
  panel.title = tr("Scan from Image");
  panel.nameFilters = {tr("Images (%1)").arg(patterns.join(QLatin1Char(' ')))};
  setImporting(true);
  QPointer<QrScannerModel> self(this);
  dialogs_->chooseFile(panel, [self](std::optional<QString> path) {
    if (!self) return;
    self->setImporting(false);
    // Cancelled: nothing changes.
    if (path) self->importImage(*path);
  });
}

void QrScannerModel::importImage(const QString& path) {
  Q_ASSERT(QThread::currentThread() == thread());
  if (importing_ || done_) return;
  setImporting(true);
  whenDone(this, QtConcurrent::run([path] { return decodeImageFile(path); }),
           [this](const std::optional<QStringList>& texts) { onImageDecoded(texts); });
}

void QrScannerModel::onImageDecoded(const std::optional<QStringList>& texts) {
  setImporting(false);
  if (done_) return;
  if (!texts) {
    setMessage(unreadableImageText());
    return;
  }
  if (texts->isEmpty()) {
    setMessage(noCodeText());
    return;
  }
  for (const QString& text : *texts) {
    if (offer(text)) {
      finish();
      return;
    }
    setMessage(rejectedText());
  }
}

bool QrScannerModel::offer(const QString& text) {
  if (test_) return test_(text);
  if (scriptTest_.isCallable()) return scriptTest_.call({QJSValue(text)}).toBool();
  return false;
}

void QrScannerModel::finish() {
  done_ = true;
  stopCamera();
  // On a later turn: closing the sheet may destroy this model, which must not happen inside the
  // decoding's own completion.
  QMetaObject::invokeMethod(this, &QrScannerModel::accepted, Qt::QueuedConnection);
}

void QrScannerModel::setMessage(const QString& message) {
  // Each problem is set afresh, also when its text is the same.
  message_ = message;
  emit messageChanged();
}

void QrScannerModel::setCameraDenied(bool denied) {
  if (denied == cameraDenied_) return;
  cameraDenied_ = denied;
  emit cameraDeniedChanged();
}

void QrScannerModel::setImporting(bool importing) {
  if (importing == importing_) return;
  importing_ = importing;
  emit importingChanged();
}

}  // namespace ruvo
