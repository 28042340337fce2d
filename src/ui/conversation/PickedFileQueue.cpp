#include "ui/conversation/PickedFileQueue.hpp"

#include <QFileInfo>
#include <QThread>
#include <QtConcurrent>
#include <memory>
#include <optional>

#include "messenger/FileAttaching.hpp"
#include "ui/conversation/ErrorText.hpp"

namespace ruvo {

PickedFileQueue& PickedFileQueue::shared() {
  // Never destroyed: a read still running while the process ends answers an object that is there.
  static PickedFileQueue* const queue = new PickedFileQueue;
  return *queue;
}

QList<QUrl> PickedFileQueue::localFiles(const QList<QUrl>& urls) {
  QList<QUrl> files;
  for (const QUrl& url : urls) {
    if (url.isLocalFile()) files << url;
  }
  return files;
}

void PickedFileQueue::add(const QList<QUrl>& urls, const QString& chatId, Send send) {
  Q_ASSERT(QThread::currentThread() == thread());
  for (const QUrl& url : localFiles(urls)) waiting_.push_back({url.toLocalFile(), chatId, send});
  if (reading_ || waiting_.empty()) return;
  // Reading starts on a later turn: a file read at once would otherwise be sent within the
  // caller's turn, before the caller has finished with it.
  reading_ = true;
  QMetaObject::invokeMethod(
      this, [this] { readNext(); }, Qt::QueuedConnection);
}

QString PickedFileQueue::takeFailure(const QString& chatId) { return failures_.take(chatId); }

void PickedFileQueue::readNext() {
  if (waiting_.empty()) {
    reading_ = false;
    return;
  }
  struct Read {
    std::optional<PickedFile> file;
    std::exception_ptr failure;
  };
  // Handed over by pointer: a future's result is copied on the way, here up to 25 MB. The queue
  // lives as long as the process, so the answer always has somewhere to go.
  QtConcurrent::run([path = waiting_.front().path.toStdString()] {
    auto read = std::make_shared<Read>();
    try {
      read->file = readPickedFile(path);
    } catch (...) {
      read->failure = std::current_exception();
    }
    return read;
  }).then(this, [this](const std::shared_ptr<Read>& read) {
    const Request request = std::move(waiting_.front());
    waiting_.pop_front();
    finish(request, read->file ? &*read->file : nullptr, read->failure);
    if (read->file) platform::secureWipe(read->file->data.data(), read->file->data.size());
    readNext();
  });
}

void PickedFileQueue::finish(const Request& request, PickedFile* file,
                             std::exception_ptr failure) {
  try {
    if (failure) std::rethrow_exception(failure);
    if (file) request.send(*file);
  } catch (const std::exception& error) {
    failures_.insert(request.chatId,
                     QFileInfo(request.path).fileName() + QStringLiteral(": ") + errorText(error));
    emit failed(request.chatId);
  }
}

}  // namespace ruvo
