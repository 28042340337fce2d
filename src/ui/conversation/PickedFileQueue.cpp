#include "ui/conversation/PickedFileQueue.hpp"

#include <QtConcurrent>
#include <memory>
#include <optional>

#include "messenger/FileAttaching.hpp"

namespace ruvo {

PickedFileQueue::PickedFileQueue(QObject* receiver, Attach attach)
    : receiver_(receiver), attach_(std::move(attach)) {}

QList<QUrl> PickedFileQueue::localFiles(const QList<QUrl>& urls) {
  QList<QUrl> files;
  for (const QUrl& url : urls) {
    if (url.isLocalFile()) files << url;
  }
  return files;
}

void PickedFileQueue::add(const QList<QUrl>& urls, const QString& chatId) {
  for (const QUrl& url : localFiles(urls)) waiting_.push_back({url.toLocalFile(), chatId});
  if (reading_ || waiting_.empty() || !receiver_) return;
  // Reading starts on a later turn: a file read at once would otherwise be attached within the
  // caller's turn, before the caller has finished with it.
  reading_ = true;
  QMetaObject::invokeMethod(
      receiver_.data(), [this] { readNext(); }, Qt::QueuedConnection);
}

void PickedFileQueue::readNext() {
  if (waiting_.empty() || !receiver_) {
    reading_ = false;
    return;
  }
  reading_ = true;
  Request request = std::move(waiting_.front());
  waiting_.pop_front();
  struct Read {
    std::optional<PickedFile> file;
    std::exception_ptr failure;
  };
  // Handed over by pointer: a future's result is copied on the way, here up to 25 MB.
  QtConcurrent::run([path = request.path.toStdString()] {
    auto read = std::make_shared<Read>();
    try {
      read->file = readPickedFile(path);
    } catch (...) {
      read->failure = std::current_exception();
    }
    return read;
  })
      .then(receiver_.data(), [this,
                               request = std::move(request)](const std::shared_ptr<Read>& read) {
        attach_(request.chatId, request.path, read->file ? &*read->file : nullptr, read->failure);
        if (read->file) platform::secureWipe(read->file->data.data(), read->file->data.size());
        readNext();
      });
}

}  // namespace ruvo
