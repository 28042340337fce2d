#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <deque>
#include <exception>
#include <functional>

namespace ruvo {

struct PickedFile;

// Files the user picked for a chat, read one after another on a worker (up to 25 MB each:
// reading them on the GUI thread would stall the window) and handed over on the GUI thread as
// each is read, in the order they were picked. Main thread only.
class PickedFileQueue {
 public:
  // Takes the chat a file was picked in, its path, and the file read (null when it could not be
  // read) or why not; attaches it. What the file held is wiped once this returns.
  using Attach = std::function<void(const QString& chatId, const QString& path, PickedFile* file,
                                    std::exception_ptr failure)>;

  // Takes the object whose thread attaches (nothing is attached once it is gone) and the attach.
  PickedFileQueue(QObject* receiver, Attach attach);

  // Takes URLs and the chat they were picked in; queues the local files among them.
  void add(const QList<QUrl>& urls, const QString& chatId);
  // Whether picked files are still being read.
  bool isReading() const noexcept { return reading_; }

  // Takes URLs; returns the local files among them.
  static QList<QUrl> localFiles(const QList<QUrl>& urls);

 private:
  struct Request {
    QString path;
    QString chatId;
  };
  void readNext();

  QPointer<QObject> receiver_;
  Attach attach_;
  std::deque<Request> waiting_;
  bool reading_ = false;
};

}  // namespace ruvo
