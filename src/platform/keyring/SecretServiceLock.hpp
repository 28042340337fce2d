#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace ruvo::platform {

// Whether the Secret Service's default collection (where the keyring keeps Ruvo's items) is
// locked, followed from the service's collection and property signals; and a request to unlock
// it, for which the service shows its own prompt. Nothing here blocks: every call to the service
// is answered later on the GUI thread. Lives on the GUI thread.
class SecretServiceLock final : public QObject {
  Q_OBJECT

 public:
  // Takes the bus of the service (the session bus for the real one); reads the state at once.
  explicit SecretServiceLock(QDBusConnection bus = QDBusConnection::sessionBus(),
                             QObject* parent = nullptr);

  // Whether the default collection was locked when last read; nothing while no service or no
  // default collection has answered.
  std::optional<bool> isLocked() const noexcept { return locked_; }
  // Takes nothing; asks the service to unlock the default collection and answers the prompt
  // object it returns by showing it (the service draws its own password dialog). Errors and a
  // dismissed prompt change nothing.
  void requestUnlock();

 signals:
  // The default collection is unlocked now, after it was locked or not known.
  void unlocked();
  // `isLocked` changed.
  void lockedChanged();

 private slots:
  void onCollectionEvent(const QDBusMessage& message);
  void onPromptCompleted(const QDBusMessage& completed);

 private:
  // Takes what to do with the default collection's path; asks the service for it.
  void withDefaultCollection(std::function<void(const QString& path)> then);
  void reread();
  void setLocked(std::optional<bool> locked);

  QDBusConnection bus_;
  std::optional<bool> locked_;
};

}  // namespace ruvo::platform
