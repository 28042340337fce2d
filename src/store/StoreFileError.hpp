#pragma once

#include <string>
#include <utility>

namespace ruvo {

// Which store file could not be loaded and what is wrong with it, in words the recovery screen
// can show: the file's name and the kind of damage, never anything of the key or the contents.
// Every error of reading a store file carries it beside its own type (filesystem_error,
// CryptoError, PlatformCryptoError, DecodingError), which stays what it was: a caller catches
// whichever of the two it needs.
class StoreFileError {
 public:
  enum class Damage {
    unreadable,     // missing, or the file system refused it
    truncated,      // shorter than its header, its box or its own length says
    badHeader,      // not a store file: its magic is wrong
    undecryptable,  // the box does not open: a wrong key, or changed bytes
    badRecords,     // it opens, but its JSON or its records do not read
  };

  // Takes the file's name ("shard-03.box"), the damage and, for an unreadable file, the system's
  // text for its error. Never throws beyond allocation.
  StoreFileError(std::string fileName, Damage damage, const std::string& systemError = {});
  StoreFileError(const StoreFileError&) = default;
  StoreFileError& operator=(const StoreFileError&) = default;
  virtual ~StoreFileError() = default;

  const std::string& fileName() const noexcept { return fileName_; }
  Damage damage() const noexcept { return damage_; }
  // The file and its damage in a sentence: "shard-03.box cannot be decrypted: wrong key or
  // damaged", "state.box cannot be read: Permission denied".
  const std::string& description() const noexcept { return description_; }

 private:
  std::string fileName_;
  Damage damage_;
  std::string description_;
};

// An error of type Base (a copy, with its code, kind or case) whose what() is the description of
// the store file it comes from.
template <typename Base>
class StoreFileFailure final : public Base, public StoreFileError {
 public:
  StoreFileFailure(const Base& error, std::string fileName, Damage damage,
                   const std::string& systemError = {})
      : Base(error), StoreFileError(std::move(fileName), damage, systemError) {}
  const char* what() const noexcept override { return description().c_str(); }
};

}  // namespace ruvo
