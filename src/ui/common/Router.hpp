#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QUuid>
#include <optional>

namespace ruvo {

// Where the user is in the app: the chat the main window shows, an invite link handed over by the
// desktop and waiting for the new-chat sheet, the settings window's tab and whether the chat list
// is collapsed. The screens never call each other to navigate: each writes here and the others
// redraw. One per process, made by the app; nothing is kept across launches. Main thread only.
class Router : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The app's one Router comes from AppContext.")
  // The selected chat's id as upper-case text without braces; empty for none.
  Q_PROPERTY(QString selectedContact READ selectedContactText WRITE setSelectedContactText NOTIFY
                 selectedContactChanged)
  Q_PROPERTY(QString pendingInviteLink READ pendingInviteLinkText NOTIFY pendingInviteLinkChanged)
  Q_PROPERTY(bool hasPendingInviteLink READ hasPendingInviteLink NOTIFY pendingInviteLinkChanged)
  Q_PROPERTY(
      SettingsTab settingsTab READ settingsTab WRITE setSettingsTab NOTIFY settingsTabChanged)
  // Whether the app can check for updates now (a build with a feed, no check running); the
  // app keeps it current for screens that cannot reach its updater.
  Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
  // Whether this build checks for updates at all (it names a feed); one that does not says
  // where its updates come from instead of offering a check.
  Q_PROPERTY(bool checksForUpdates READ checksForUpdates NOTIFY checksForUpdatesChanged)
  Q_PROPERTY(QString updatesNote READ updatesNote NOTIFY checksForUpdatesChanged)
  Q_PROPERTY(
      bool sidebarHidden READ sidebarHidden WRITE setSidebarHidden NOTIFY sidebarHiddenChanged)

 public:
  // The settings window's tabs, in their order.
  // Capitalised: QML reaches enum values only by upper-case names.
  enum class SettingsTab { Profile, Security, Network, Relays, Backup, Privacy };
  Q_ENUM(SettingsTab)
  // The kinds of server the server information sheet describes, in the order of its own kinds.
  enum class ServerKind { Relay, FileServer };
  Q_ENUM(ServerKind)
  // The backup sheets: the settings' backup tab and the first-run screen ask for them here once
  // the owner is confirmed; the app's backup session presents them and keeps their flow.
  enum class BackupSheet { MoveToBackup, Restore, Erase };
  Q_ENUM(BackupSheet)

  explicit Router(QObject* parent = nullptr);

  const std::optional<QUuid>& selectedContact() const noexcept { return selectedContact_; }
  // Each setter stores the value and notifies only when it differs from the stored one.
  void setSelectedContact(std::optional<QUuid> id);
  const std::optional<QString>& pendingInviteLink() const noexcept { return pendingInviteLink_; }
  void setPendingInviteLink(std::optional<QString> link);
  SettingsTab settingsTab() const noexcept { return settingsTab_; }
  void setSettingsTab(SettingsTab tab);
  bool sidebarHidden() const noexcept { return sidebarHidden_; }
  void setSidebarHidden(bool hidden);
  // Flips `sidebarHidden` and always notifies.
  Q_INVOKABLE void toggleSidebar();
  // Takes nothing; forgets the pending link (the main window has taken it over).
  Q_INVOKABLE void clearPendingInviteLink() { setPendingInviteLink(std::nullopt); }
  // Takes nothing; asks for the settings window in front, on the tab `settingsTab` holds.
  Q_INVOKABLE void showSettings();
  bool canCheckForUpdates() const noexcept { return canCheckForUpdates_; }
  void setCanCheckForUpdates(bool can);
  bool checksForUpdates() const noexcept { return checksForUpdates_; }
  void setChecksForUpdates(bool checks);
  // Empty for a build that checks; else where its updates come from.
  QString updatesNote() const;
  // Takes nothing; asks the app for an update check when it can make one.
  Q_INVOKABLE void checkForUpdates();
  // Takes a server's URL as the settings list it and its kind; asks for its information sheet.
  Q_INVOKABLE void showServerInfo(const QString& url, ruvo::Router::ServerKind kind);
  // Takes a group's id as text; asks for its information sheet over the main window.
  Q_INVOKABLE void showGroupInfo(const QString& groupId);
  // Takes the sheet; asks the app's backup session to present it.
  Q_INVOKABLE void showBackupSheet(ruvo::Router::BackupSheet sheet);

  QString selectedContactText() const;
  void setSelectedContactText(const QString& id);
  QString pendingInviteLinkText() const { return pendingInviteLink_.value_or(QString()); }
  bool hasPendingInviteLink() const noexcept { return pendingInviteLink_.has_value(); }

 signals:
  void selectedContactChanged();
  void pendingInviteLinkChanged();
  void settingsTabChanged();
  void sidebarHiddenChanged();
  // The settings window is to be shown and raised (the app's window owner does it).
  void settingsWindowRequested();
  void canCheckForUpdatesChanged();
  void checksForUpdatesChanged();
  // An update check is asked for (the app's updater makes it).
  void updateCheckRequested();
  // The information sheet of this server is to be shown over the main window.
  void serverInfoRequested(const QString& url, ruvo::Router::ServerKind kind);
  // The information sheet of this group is to be shown over the main window.
  void groupInfoRequested(const QString& groupId);
  // This backup sheet is to be presented (the app's backup session does it).
  void backupSheetRequested(ruvo::Router::BackupSheet sheet);

 private:
  std::optional<QUuid> selectedContact_;
  std::optional<QString> pendingInviteLink_;
  SettingsTab settingsTab_ = SettingsTab::Profile;
  bool sidebarHidden_ = false;
  bool canCheckForUpdates_ = false;
  bool checksForUpdates_ = false;
};

// Takes an id; returns its text as the screens and the store write it (upper case, no braces).
QString idText(const QUuid& id);

}  // namespace ruvo
