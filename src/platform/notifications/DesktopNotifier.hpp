#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>

namespace ruvo::platform {

// The desktop's notification service (org.freedesktop.Notifications) on a session bus. Bodies are
// given as plain text: they are escaped only when the server says it reads markup ("body-markup"),
// and a sound is asked for only when it says it plays them ("sound"); its capabilities are asked
// afresh before each notification, since the service may be replaced while the app runs. Every
// call is asynchronous; a missing service or a refusal is silently nothing. Main thread only.
class DesktopNotifier : public QObject {
  Q_OBJECT

 public:
  struct Notification {
    QString appName;
    QString summary;
    QString body;         // plain text
    QStringList actions;  // key, label, key, label, ...
    QString category;
    QString desktopEntry;
    QString soundName;  // empty: no sound asked for
  };
  // Takes the id the server gave, or nothing when the notification was not shown.
  using Posted = std::function<void(std::optional<std::uint32_t> id)>;

  // Takes the bus the service is on (the session bus by default); listens to its signals.
  explicit DesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus(),
                           QObject* parent = nullptr);

  // Takes a notification and what to do with its id; shows it as a new notification (it never
  // replaces another). `posted` is called later, on this object's thread, and never when this
  // object is gone by then.
  void notify(const Notification& notification, Posted posted);
  // Takes an id; asks the server to close that notification.
  void close(std::uint32_t id);

  // Takes a text; returns it with "&", "<" and ">" escaped, as a markup-reading server shows it.
  static QString escapeMarkup(const QString& text);

 signals:
  // The user chose an action of a notification. The server broadcasts it to every client: the id
  // may be another program's.
  void actionInvoked(std::uint32_t id, const QString& key);
  // A notification went away (expired, dismissed, closed on request); again possibly another's.
  void closed(std::uint32_t id, std::uint32_t reason);

 private slots:
  void onActionInvoked(uint id, const QString& key);
  void onClosed(uint id, uint reason);

 private:
  void send(const Notification& notification, const QStringList& capabilities, Posted posted);

  QDBusConnection bus_;
};

}  // namespace ruvo::platform
