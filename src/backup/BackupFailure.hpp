#pragma once

#include <exception>
#include <string>

namespace ruvo::Backup {

// The error of backup archives, with the text the user reads when a backup or a restore goes
// wrong. Errors of other kinds (file system, vault, store) pass through the backup operations
// unchanged and show their own texts.
class Failure : public std::exception {
 public:
  enum class Case {
    unexpectedEntry,
    notABackup,
    newerFormat,
    wrongCodeOrDamaged,
    verificationFailed,
    cannotWriteThere,  // the destination is a folder, a pipe, a device: no file to write
    erasedFolder,      // the destination lies in a folder that erasing empties
  };

  // Takes the case and, for unexpectedEntry, the entry's name; never throws beyond allocation.
  explicit Failure(Case failureCase, std::string name = {});
  static Failure unexpectedEntry(std::string name) {
    return Failure(Case::unexpectedEntry, std::move(name));
  }
  static Failure notABackup() { return Failure(Case::notABackup); }
  static Failure newerFormat() { return Failure(Case::newerFormat); }
  static Failure wrongCodeOrDamaged() { return Failure(Case::wrongCodeOrDamaged); }
  static Failure verificationFailed() { return Failure(Case::verificationFailed); }
  static Failure cannotWriteThere() { return Failure(Case::cannotWriteThere); }
  static Failure erasedFolder() { return Failure(Case::erasedFolder); }

  Case failureCase() const noexcept { return case_; }
  // The entry's name of unexpectedEntry; empty for the other cases.
  const std::string& name() const noexcept { return name_; }
  // The user-facing description.
  const std::string& errorDescription() const noexcept { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }
  // Same case and, for unexpectedEntry, the same name.
  bool operator==(const Failure& other) const noexcept {
    return case_ == other.case_ && name_ == other.name_;
  }

 private:
  Case case_;
  std::string name_;
  std::string text_;
};

}  // namespace ruvo::Backup
