#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>

#include "messenger/AppSettings.hpp"

namespace ruvo {

class AppContext;

// The QML face of the user settings the screens read and write: one property per setting, told
// of a change by the settings' own change signal, written through the settings' setters (which
// store at once). Until the messenger (and with it the settings) exists, which no screen that
// uses it outlives in the app, it reads empty values (false, 0, the first mode) and writes
// nothing. Main thread only.
class SettingsFace : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool available READ available NOTIFY availableChanged)
  Q_PROPERTY(bool hasChosenPrivacy READ hasChosenPrivacy WRITE setHasChosenPrivacy NOTIFY
                 hasChosenPrivacyChanged)
  Q_PROPERTY(ProxyMode proxyMode READ proxyMode WRITE setProxyMode NOTIFY proxyModeChanged)
  Q_PROPERTY(Bridges torBridges READ torBridges WRITE setTorBridges NOTIFY torBridgesChanged)
  Q_PROPERTY(QString displayName READ displayName WRITE setDisplayName NOTIFY displayNameChanged)
  Q_PROPERTY(int autoLockMinutes READ autoLockMinutes WRITE setAutoLockMinutes NOTIFY
                 autoLockMinutesChanged)
  Q_PROPERTY(bool notificationsEnabled READ notificationsEnabled WRITE setNotificationsEnabled
                 NOTIFY notificationsEnabledChanged)
  Q_PROPERTY(bool notificationPreviews READ notificationPreviews WRITE setNotificationPreviews
                 NOTIFY notificationPreviewsChanged)
  Q_PROPERTY(bool hideFromScreenCapture READ hideFromScreenCapture WRITE setHideFromScreenCapture
                 NOTIFY hideFromScreenCaptureChanged)

 public:
  // The settings' modes, capitalised: QML reaches enum values only by upper-case names.
  enum class ProxyMode { Direct, BuiltInTor, CustomSOCKS };
  Q_ENUM(ProxyMode)
  enum class Bridges { Automatic, None, Snowflake, Obfs4, Custom };
  Q_ENUM(Bridges)

  // Takes the settings of the current context's messenger (once there is one).
  explicit SettingsFace(QObject* parent = nullptr);
  // Takes the settings, which must outlive the face.
  explicit SettingsFace(AppSettings& settings, QObject* parent = nullptr);

  bool available() const noexcept { return settings_ != nullptr; }
  bool hasChosenPrivacy() const;
  void setHasChosenPrivacy(bool value);
  ProxyMode proxyMode() const;
  void setProxyMode(ProxyMode value);
  Bridges torBridges() const;
  void setTorBridges(Bridges value);
  QString displayName() const;
  void setDisplayName(const QString& value);
  int autoLockMinutes() const;
  void setAutoLockMinutes(int value);
  bool notificationsEnabled() const;
  void setNotificationsEnabled(bool value);
  bool notificationPreviews() const;
  void setNotificationPreviews(bool value);
  bool hideFromScreenCapture() const;
  void setHideFromScreenCapture(bool value);

 signals:
  void availableChanged();
  void hasChosenPrivacyChanged();
  void proxyModeChanged();
  void torBridgesChanged();
  void displayNameChanged();
  void autoLockMinutesChanged();
  void notificationsEnabledChanged();
  void notificationPreviewsChanged();
  void hideFromScreenCaptureChanged();

 private:
  void attach(AppSettings* settings);
  void relay(AppSettings::Key key);

  // Owned by start-up (or a test), which outlives every screen.
  AppSettings* settings_ = nullptr;
};

}  // namespace ruvo
