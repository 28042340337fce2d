#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>

namespace ruvo {

class BackupSession;

// The erase sheet: its buttons are the only confirmation. "Erase and Quit" stops the messenger,
// closes the store, erases everything and quits; "Make a Backup Instead…" closes the sheet and
// opens the move-to-backup sheet shortly after, without asking the owner again (erasing was
// confirmed already). Main thread only.
class EraseModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The backup session makes the sheet's model.")

 public:
  explicit EraseModel(BackupSession& session, QObject* parent = nullptr);

  Q_INVOKABLE void makeBackupInstead();
  Q_INVOKABLE void cancel();  // "Cancel", Escape
  Q_INVOKABLE void eraseAndQuit();

 private:
  QPointer<BackupSession> session_;
};

}  // namespace ruvo
