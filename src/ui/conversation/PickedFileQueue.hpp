#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <deque>
#include <exception>
#include <functional>

namespace ruvo {

struct PickedFile;

// Files the user picked, dropped or pasted into a chat, read one after another on a worker (up to
// 25 MB each: reading them on the GUI thread would stall the window) and sent on the GUI thread
// as each is read, in the order they came. The process has one queue rather than one per chat
// screen: a screen can go while its files are read (another chat selected, a lock, the panel
// swapped), and they still reach their chat, looked up again by id. A file that fails is kept as
// its chat's failure, "<name>: <why>" (a later one replaces it), until that chat's screen takes
// it: at once while it is shown, else when it next is. Main thread only.
class PickedFileQueue : public QObject {
  Q_OBJECT

 public:
  // Takes a file read; sends it to its chat, looked up again by id (nothing when the chat is
  // gone). Throws why it could not be sent. What the file held is wiped once this returns.
  using Send = std::function<void(PickedFile& file)>;

  // The process's one queue.
  static PickedFileQueue& shared();

  // Takes URLs, the id of the chat they came to and how to send there; queues the local files
  // among them.
  void add(const QList<QUrl>& urls, const QString& chatId, Send send);
  // Whether files are still being read.
  bool isReading() const noexcept { return reading_; }
  // Takes a chat's id; returns its kept failure and forgets it; empty when there is none.
  QString takeFailure(const QString& chatId);

  // Takes URLs; returns the local files among them.
  static QList<QUrl> localFiles(const QList<QUrl>& urls);

 signals:
  // A failure was kept for the chat with this id.
  void failed(const QString& chatId);

 private:
  struct Request {
    QString path;
    QString chatId;
    Send send;
  };
  PickedFileQueue() = default;
  void readNext();
  void finish(const Request& request, PickedFile* file, std::exception_ptr failure);

  std::deque<Request> waiting_;
  bool reading_ = false;
  QHash<QString, QString> failures_;
};

}  // namespace ruvo
