#pragma once

#include <QCoroTask>
#include <filesystem>

#include "backup/BackupOperations.hpp"
#include "backup/BackupProgress.hpp"

// The background forms the sheets await: each runs its operation on the shared thread pool and
// resumes on the caller's thread with the result or the operation's own error. The progress, when
// given, must outlive the task.
namespace ruvo::Backup {

// As make, off the main thread; reports to `progress`.
QCoro::Task<Digests> makeInBackground(Contents contents, RecoveryCode code,
                                      std::filesystem::path destination, BackupProgress* progress);
// As verify, off the main thread.
QCoro::Task<> verifyInBackground(std::filesystem::path archive, RecoveryCode code,
                                 Digests expected);
// As restore, off the main thread; reports to `progress`.
QCoro::Task<Restored> restoreInBackground(std::filesystem::path archive, RecoveryCode code,
                                          std::filesystem::path staging, BackupProgress* progress);

}  // namespace ruvo::Backup
