#include "platform/notifications/DesktopNotifier.hpp"

#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QVariantMap>

#include "platform/DBusReplies.hpp"

namespace ruvo::platform {

namespace {

const QString notificationService = QStringLiteral("org.freedesktop.Notifications");
const QString notificationPath = QStringLiteral("/org/freedesktop/Notifications");
const QString notificationInterface = QStringLiteral("org.freedesktop.Notifications");

// The server decides how long a notification stays.
constexpr int serverDefaultTimeout = -1;

}  // namespace

DesktopNotifier::DesktopNotifier(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
  bus_.connect(notificationService, notificationPath, notificationInterface,
               QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
  bus_.connect(notificationService, notificationPath, notificationInterface,
               QStringLiteral("NotificationClosed"), this, SLOT(onClosed(uint, uint)));
}

QString DesktopNotifier::escapeMarkup(const QString& text) {
  QString escaped;
  escaped.reserve(text.size());
  for (const QChar c : text) {
    if (c == u'&') {
      escaped += QStringLiteral("&amp;");
    } else if (c == u'<') {
      escaped += QStringLiteral("&lt;");
    } else if (c == u'>') {
      escaped += QStringLiteral("&gt;");
    } else {
      escaped += c;
    }
  }
  return escaped;
}

void DesktopNotifier::notify(const Notification& notification, Posted posted) {
  const QDBusMessage ask =
      QDBusMessage::createMethodCall(notificationService, notificationPath, notificationInterface,
                                     QStringLiteral("GetCapabilities"));
  whenAnswered<QDBusPendingReply<QStringList>>(
      bus_.asyncCall(ask), this,
      [this, notification, posted](const QDBusPendingReply<QStringList>& reply) {
        if (reply.isError()) {
          // No notification service (or a broken one): nothing is shown.
          if (posted) posted(std::nullopt);
          return;
        }
        send(notification, reply.value(), posted);
      });
}

void DesktopNotifier::send(const Notification& notification, const QStringList& capabilities,
                           Posted posted) {
  // A markup-reading server would render tags in a message and fetch the images they name.
  const QString body = capabilities.contains(QStringLiteral("body-markup"))
                           ? escapeMarkup(notification.body)
                           : notification.body;
  QVariantMap hints;
  if (!notification.category.isEmpty())
    hints.insert(QStringLiteral("category"), notification.category);
  if (!notification.desktopEntry.isEmpty())
    hints.insert(QStringLiteral("desktop-entry"), notification.desktopEntry);
  if (!notification.soundName.isEmpty() && capabilities.contains(QStringLiteral("sound")))
    hints.insert(QStringLiteral("sound-name"), notification.soundName);

  QDBusMessage call = QDBusMessage::createMethodCall(
      notificationService, notificationPath, notificationInterface, QStringLiteral("Notify"));
  call << notification.appName << 0U << QString() << notification.summary << body
       << notification.actions << hints << serverDefaultTimeout;
  whenAnswered<QDBusPendingReply<uint>>(bus_.asyncCall(call), this,
                                        [posted](const QDBusPendingReply<uint>& reply) {
                                          if (!posted) return;
                                          if (reply.isError()) {
                                            posted(std::nullopt);
                                          } else {
                                            posted(reply.value());
                                          }
                                        });
}

void DesktopNotifier::close(std::uint32_t id) {
  QDBusMessage call =
      QDBusMessage::createMethodCall(notificationService, notificationPath, notificationInterface,
                                     QStringLiteral("CloseNotification"));
  call << static_cast<uint>(id);
  bus_.send(call);
}

void DesktopNotifier::onActionInvoked(uint id, const QString& key) { emit actionInvoked(id, key); }

void DesktopNotifier::onClosed(uint id, uint reason) { emit closed(id, reason); }

}  // namespace ruvo::platform
