#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

namespace ruvo {

class RuvoApp;

// The menu commands' titles and enabled states: the sidebar toggle (only once the chats exist and
// while unlocked), "Lock Ruvo" (only with a passphrase and the chats built) and the update check
// (only when the updater may check). Actions that cannot act are disabled, never failing.
class AppCommands : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString sidebarTitle READ sidebarTitle NOTIFY changed)
  Q_PROPERTY(bool sidebarEnabled READ sidebarEnabled NOTIFY changed)
  Q_PROPERTY(bool lockEnabled READ lockEnabled NOTIFY changed)
  Q_PROPERTY(bool checkEnabled READ checkEnabled NOTIFY changed)
  Q_PROPERTY(bool settingsAvailable READ settingsAvailable NOTIFY changed)

 public:
  explicit AppCommands(QObject* parent = nullptr);
  AppCommands(RuvoApp& app, QObject* parent = nullptr);

  QString sidebarTitle() const;
  bool sidebarEnabled() const;
  bool lockEnabled() const;
  // The update check: only when the build may check and no check runs.
  bool checkEnabled() const;
  // The settings window has content only once the messenger exists.
  bool settingsAvailable() const;

  Q_INVOKABLE void toggleSidebar();
  Q_INVOKABLE void lock();
  Q_INVOKABLE void checkForUpdates();

 signals:
  void changed();

 private:
  RuvoApp* app_;
};

}  // namespace ruvo
