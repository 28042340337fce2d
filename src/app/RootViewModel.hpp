#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <memory>

namespace ruvo {

class DetailSelector;
class RuvoApp;

// What the main window shows, from start-up's state and the lock: the chats (or the lock screen
// in their place) once the store and the messenger exist; the test host's window; the recovery
// screen for a problem; the lock screen before the store is opened; else a waiting view that
// opens again each time it appears. And the window's title: the shown chat's name on one line
// while the chats are shown, else the app's name (a locked window names no chat). Main thread
// only.
class RootViewModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(Screen screen READ screen NOTIFY changed)
  Q_PROPERTY(MainContent mainContent READ mainContent NOTIFY changed)
  Q_PROPERTY(QString windowTitle READ windowTitle NOTIFY windowTitleChanged)
  Q_PROPERTY(QString waitingText READ waitingText NOTIFY changed)
  Q_PROPERTY(bool canUnlockKeyring READ canUnlockKeyring NOTIFY changed)

 public:
  // Capitalised: QML reaches enum values only by upper-case names.
  enum class Screen { Main, TestHost, Recovery, Lock, Waiting };
  Q_ENUM(Screen)
  enum class MainContent { LockScreen, Chats };
  Q_ENUM(MainContent)

  // Takes the app (the current one when none is given).
  explicit RootViewModel(QObject* parent = nullptr);
  RootViewModel(RuvoApp& app, QObject* parent = nullptr);
  ~RootViewModel() override;

  Screen screen() const;
  MainContent mainContent() const;
  // Shown under the waiting view's indicator only while start-up waits for the keyring.
  QString waitingText() const;
  bool canUnlockKeyring() const;
  QString windowTitle() const;

  // The waiting view appeared: start-up tries again.
  Q_INVOKABLE void waitingViewShown();
  // The chats appeared: the app wires its controllers (once).
  Q_INVOKABLE void mainInterfaceShown();
  // Asks the keyring service to unlock (it shows its own prompt).
  Q_INVOKABLE void unlockKeyring();

  static constexpr const char* waitingForKeyringText = "Waiting for your keyring to be unlocked…";

 signals:
  void changed();
  void windowTitleChanged();

 private:
  void connectApp();
  // Follows the shown chat while the chats are shown, and takes the title anew.
  void followShownChat();
  void refreshTitle();

  RuvoApp* app_;
  std::unique_ptr<DetailSelector> shownChat_;
  QString windowTitle_;
};

}  // namespace ruvo
