#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <filesystem>
#include <functional>

#include "platform/Clock.hpp"

namespace ruvo {

class Startup;

// The recovery screen: why start-up stopped, in plain words; that nothing has been deleted; the
// technical details; and the ways out by problem: try again, copy the details and show the backup
// copy (a damaged store), set the old data aside and start fresh (a storage key that cannot be
// used; never when there is no keyring at all, which a fresh start could not help), quit.
// Follows start-up's problem as it changes. Main thread only.
class RecoveryViewModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString title READ title NOTIFY problemChanged)
  Q_PROPERTY(QString explanation READ explanation NOTIFY problemChanged)
  Q_PROPERTY(QString reassurance READ reassurance CONSTANT)
  Q_PROPERTY(bool showsDetails READ showsDetails NOTIFY problemChanged)
  Q_PROPERTY(QString details READ details NOTIFY problemChanged)
  Q_PROPERTY(bool canCopyDetails READ canCopyDetails NOTIFY problemChanged)
  Q_PROPERTY(bool canShowBackup READ canShowBackup NOTIFY problemChanged)
  Q_PROPERTY(bool canStartFresh READ canStartFresh NOTIFY problemChanged)
  Q_PROPERTY(QString error READ error NOTIFY errorChanged)
  Q_PROPERTY(bool confirmingFreshStart READ confirmingFreshStart WRITE setConfirmingFreshStart
                 NOTIFY confirmingFreshStartChanged)
  Q_PROPERTY(QString confirmationTitle READ confirmationTitle CONSTANT)
  Q_PROPERTY(QString confirmationMessage READ confirmationMessage CONSTANT)

 public:
  // What the ways out do outside the app: put text on the clipboard, show a file in the file
  // manager, end the app.
  struct Actions {
    std::function<void(const QString& text)> copy;
    std::function<void(const std::filesystem::path& item)> reveal;
    std::function<void()> quit;
    static Actions system();
  };

  // Takes the current app's start-up, the real clock and the system's actions.
  explicit RecoveryViewModel(QObject* parent = nullptr);
  // Takes start-up (which must outlive the model), the clock that dates a set-aside folder and
  // the actions.
  RecoveryViewModel(Startup& startup, platform::Clock& clock, Actions actions,
                    QObject* parent = nullptr);

  QString title() const;
  QString explanation() const;
  QString reassurance() const;
  bool showsDetails() const;
  QString details() const;
  bool canCopyDetails() const;
  bool canShowBackup() const;
  bool canStartFresh() const;
  // The failure of the last fresh start; never cleared while the screen lives.
  const QString& error() const noexcept { return error_; }
  bool confirmingFreshStart() const noexcept { return confirmingFreshStart_; }
  void setConfirmingFreshStart(bool confirming);
  QString confirmationTitle() const;
  QString confirmationMessage() const;

  // The buttons. Each does nothing when its button is not shown.
  Q_INVOKABLE void copyDetails();
  Q_INVOKABLE void showBackup();
  Q_INVOKABLE void askToStartFresh() { setConfirmingFreshStart(canStartFresh()); }
  Q_INVOKABLE void quit();
  Q_INVOKABLE void tryAgain();
  // The confirmation's destructive action: moves the old data into a dated folder under
  // "Set Aside" and opens again; on failure shows the file system's text and stays.
  Q_INVOKABLE void startFresh();

 signals:
  void problemChanged();
  void errorChanged();
  void confirmingFreshStartChanged();

 private:
  QPointer<Startup> startup_;
  platform::Clock* clock_;
  Actions actions_;
  QString error_;
  bool confirmingFreshStart_ = false;
};

}  // namespace ruvo
