#include "app/Notifier.hpp"

#include <QPointer>
#include <QThread>

#include "platform/notifications/DesktopNotifier.hpp"

namespace ruvo {

namespace {

const QString appName = QStringLiteral("Ruvo");
const QString desktopEntry = QStringLiteral("org.ruvo.Ruvo");
// A click on the notification itself; the label is what servers that list actions show.
const QString defaultAction = QStringLiteral("default");
const QString openLabel = QStringLiteral("Open");

QString requestText() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

}  // namespace

Notifier::Notifier(platform::DesktopNotifier& desktop, QObject* parent)
    : QObject(parent), desktop_(desktop) {
  connect(&desktop_, &platform::DesktopNotifier::actionInvoked, this,
          [this](std::uint32_t id, const QString&) { onActionInvoked(id); });
  connect(&desktop_, &platform::DesktopNotifier::closed, this,
          [this](std::uint32_t id, std::uint32_t) { posted_.erase(id); });
}

void Notifier::post(const QUuid& chat, const QString& title, const QString& body) {
  Q_ASSERT(QThread::currentThread() == thread());
  platform::DesktopNotifier::Notification notification;
  notification.appName = appName;
  notification.summary = title;
  notification.body = body;
  notification.actions = {defaultAction, openLabel};
  notification.category = QStringLiteral("im.received");
  notification.desktopEntry = desktopEntry;
  notification.soundName = QStringLiteral("message-new-instant");
  const std::uint64_t ask = ++postsAsked_;
  QPointer<Notifier> self(this);
  desktop_.notify(notification, [self, chat, ask](std::optional<std::uint32_t> id) {
    if (!self || !id) return;
    const auto cleared = self->clearedAfter_.find(chat);
    if (ask <= self->allClosedAfter_ ||
        (cleared != self->clearedAfter_.end() && ask <= cleared->second)) {
      // The chat was opened (or everything closed) while this one was on its way.
      self->desktop_.close(*id);
      return;
    }
    self->posted_[*id] = Posted{*id, requestText(), chat};
  });
}

void Notifier::clearDelivered(const QUuid& chat) {
  Q_ASSERT(QThread::currentThread() == thread());
  clearedAfter_[chat] = postsAsked_;
  for (const auto& [id, posted] : posted_) {
    if (posted.chat == chat) desktop_.close(id);
  }
}

void Notifier::closeAll() {
  Q_ASSERT(QThread::currentThread() == thread());
  // Those still on their way are closed when their ids come.
  allClosedAfter_ = postsAsked_;
  for (const auto& [id, posted] : posted_) desktop_.close(id);
}

std::vector<Notifier::Posted> Notifier::posted() const {
  std::vector<Posted> all;
  for (const auto& [id, posted] : posted_) all.push_back(posted);
  return all;
}

void Notifier::onActionInvoked(std::uint32_t id) {
  // The desktop tells every client of every click: only ours count.
  const auto found = posted_.find(id);
  if (found == posted_.end()) return;
  const QUuid chat = found->second.chat;
  if (activateWindow) activateWindow();
  if (onOpenContact) onOpenContact(chat);
}

}  // namespace ruvo
