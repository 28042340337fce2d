#pragma once

#include <QObject>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace ruvo {

namespace platform {
class DesktopNotifier;
}

// The app's message notifications on the desktop: one notification per message, never replacing
// another; a chat's notifications closed when that chat is opened; a click on one brings the
// window to the front and opens its chat. The desktop keeps no list this process could ask for, so
// the ids this process posted are kept here until the desktop says they are gone. Main thread only.
class Notifier : public QObject {
  Q_OBJECT

 public:
  // What this process posted: the id the desktop gave, a fresh request id (upper-case UUID text)
  // and the chat it belongs to.
  struct Posted {
    std::uint32_t id = 0;
    QString request;
    QUuid chat;
  };

  // Takes the desktop's notification service (kept, not owned); listens to its clicks and closes.
  explicit Notifier(platform::DesktopNotifier& desktop, QObject* parent = nullptr);

  // Called after a click, with the chat it belongs to (the chat may have been deleted since).
  std::function<void(const QUuid& chat)> onOpenContact;
  // Called after a click before `onOpenContact`: brings the app's window to the front.
  std::function<void()> activateWindow;

  // Takes a chat id, a title and a body (plain text); posts a new notification.
  void post(const QUuid& chat, const QString& title, const QString& body);
  // Takes a chat id; closes every notification of that chat this process posted, also those the
  // desktop has not given an id for yet.
  void clearDelivered(const QUuid& chat);
  // Takes nothing; closes every notification this process posted (when all data is erased).
  void closeAll();
  // The notifications this process posted that the desktop has not closed yet, oldest first.
  std::vector<Posted> posted() const;

 private:
  void onActionInvoked(std::uint32_t id);

  platform::DesktopNotifier& desktop_;
  std::map<std::uint32_t, Posted> posted_;
  // Every post counts; a chat cleared after a post was asked for closes it when its id comes.
  std::uint64_t postsAsked_ = 0;
  std::map<QUuid, std::uint64_t> clearedAfter_;
  std::uint64_t allClosedAfter_ = 0;
};

}  // namespace ruvo
