#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace ruvo {

class AppSettings;
class Router;

// The user-defaults keys a restored backup leaves behind: whether the computer that made it had
// an app-lock passphrase, and biometric unlock.
inline constexpr const char* backupHadAppLockKey = "backupHadAppLock";
inline constexpr const char* backupHadTouchIDKey = "backupHadTouchID";

// The main window's own state: which sheet is over the chats. Four sheets, shown one at a time in
// this order when several are due: the first-run choice (until the user has chosen how to
// connect), the reminder to set the app lock again after a restore (decided once, when the
// window is made), the new-chat sheet (create, or accept with a link) and the new-group sheet.
// An invite link handed over by the desktop opens the new-chat sheet with it and leaves the
// router; one already waiting when the window is made is taken at once. Main thread only.
class MainWindowModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(NewChatMode newChatMode READ newChatMode NOTIFY newChatChanged)
  // The link of the accept mode; empty for an empty field.
  Q_PROPERTY(QString newChatLink READ newChatLink NOTIFY newChatChanged)
  Q_PROPERTY(bool newGroup READ newGroup NOTIFY newGroupChanged)
  Q_PROPERTY(bool restoreReminder READ restoreReminder NOTIFY restoreReminderChanged)
  Q_PROPERTY(QString reminderText READ reminderText CONSTANT)
  Q_PROPERTY(bool firstRun READ firstRun NOTIFY firstRunChanged)
  Q_PROPERTY(Sheet sheet READ sheet NOTIFY sheetChanged)

 public:
  // Capitalised: QML reaches enum values only by upper-case names.
  enum class NewChatMode { None, Create, Accept };
  Q_ENUM(NewChatMode)
  enum class Sheet { NoSheet, FirstRun, RestoreReminder, NewChat, NewGroup };
  Q_ENUM(Sheet)

  // Takes the router, the settings and the passphrase flag of the app's context.
  explicit MainWindowModel(QObject* parent = nullptr);
  // Takes the router and the settings (both must outlive it) and whether an app-lock passphrase
  // is set; decides the reminder and takes a waiting link.
  MainWindowModel(Router& router, AppSettings& settings, bool hasPassphrase,
                  QObject* parent = nullptr);

  NewChatMode newChatMode() const noexcept { return newChatMode_; }
  const QString& newChatLink() const noexcept { return newChatLink_; }
  bool newGroup() const noexcept { return newGroup_; }
  bool restoreReminder() const noexcept { return restoreReminder_; }
  static QString reminderText();
  bool firstRun() const;
  Sheet sheet() const;

  // The "New Chat" menu.
  Q_INVOKABLE void createInviteLink();
  Q_INVOKABLE void useInviteLink();
  Q_INVOKABLE void startNewGroup();
  // A sheet closed (by itself or by the user).
  Q_INVOKABLE void closeNewChat();
  Q_INVOKABLE void closeNewGroup();
  // Closes the reminder and forgets the restore's notes, so that it never comes back.
  Q_INVOKABLE void closeRestoreReminder();
  // The reminder's "Open Settings" clicked: the settings window in front, the reminder closed.
  Q_INVOKABLE void openSettingsFromReminder();
  // A sheet made a chat or a group: it becomes the selection.
  Q_INVOKABLE void selectChat(const QString& id);

 signals:
  // Also for a new request of the same mode: the sheet starts afresh.
  void newChatChanged();
  void newGroupChanged();
  void restoreReminderChanged();
  void firstRunChanged();
  void sheetChanged();

 private:
  void takePendingLink();
  void setNewChat(NewChatMode mode, QString link);
  void setNewGroup(bool shown);

  QPointer<Router> router_;
  AppSettings* settings_;
  NewChatMode newChatMode_ = NewChatMode::None;
  QString newChatLink_;
  bool newGroup_ = false;
  bool restoreReminder_ = false;
};

}  // namespace ruvo
