/*
 * Forwards the erase sheet's buttons to the session and refuses to leave the sheet while erasing
 * runs; once the session is destroyed its pointer reads null and the buttons do nothing.
 */
#include "backup/ui/EraseModel.hpp"

#include "backup/ui/BackupSession.hpp"

namespace ruvo {

EraseModel::EraseModel(BackupSession& session, QObject* parent)
    : QObject(parent), session_(&session) {}

void EraseModel::makeBackupInstead() {
  if (!session_ || session_->erasing()) return;
  session_->closeThenPresent(Router::BackupSheet::MoveToBackup);
}

void EraseModel::cancel() {
  if (!session_ || session_->erasing()) return;
  session_->close();
}

void EraseModel::eraseAndQuit() {
  if (session_) session_->eraseAndQuit();
}

}  // namespace ruvo
