/*
 * Builds a failure's user-facing text once, at construction, so that what() and errorDescription()
 * only hand out a stored string.
 */
#include "backup/BackupFailure.hpp"

namespace ruvo::Backup {
namespace {

std::string textOf(Failure::Case failureCase, const std::string& name) {
  switch (failureCase) {
    case Failure::Case::unexpectedEntry:
      return "The backup contains something Ruvo doesn't expect (" + name + ").";
    case Failure::Case::notABackup:
      return "That file isn't a Ruvo backup.";
    case Failure::Case::newerFormat:
      return "This backup was made by a newer version of Ruvo. Update Ruvo, then try again.";
    // One text for both causes: a record that fails to open doesn't tell a wrong key from changed
    // bytes.
    case Failure::Case::wrongCodeOrDamaged:
      return "The recovery code doesn't match this backup, or the file is damaged.";
    case Failure::Case::verificationFailed:
      return "The backup couldn't be read back correctly, so nothing was erased.";
    case Failure::Case::cannotWriteThere:
      return "That place can't be written as a file. Choose a file name in a folder.";
    case Failure::Case::erasedFolder:
      return "That folder is erased along with Ruvo's data. Choose another place, like an "
             "external drive.";
  }
  return {};
}

}  // namespace

// The text is built from name_, as the parameter may have been moved from by then. Members
// initialise in declaration order, so name_ must stay declared before text_.
Failure::Failure(Case failureCase, std::string name)
    : case_(failureCase),
      name_(failureCase == Case::unexpectedEntry ? std::move(name) : std::string()),
      text_(textOf(case_, name_)) {}

}  // namespace ruvo::Backup
