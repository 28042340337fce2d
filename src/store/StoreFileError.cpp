#include "store/StoreFileError.hpp"

namespace ruvo {

namespace {

const char* damageText(StoreFileError::Damage damage) {
  switch (damage) {
    case StoreFileError::Damage::unreadable:
      return "cannot be read";
    case StoreFileError::Damage::truncated:
      return "is truncated";
    case StoreFileError::Damage::badHeader:
      return "has a bad header";
    case StoreFileError::Damage::undecryptable:
      return "cannot be decrypted: wrong key or damaged";
    case StoreFileError::Damage::badRecords:
      return "holds unreadable records";
  }
  return "is damaged";
}

}  // namespace

StoreFileError::StoreFileError(std::string fileName, Damage damage, const std::string& systemError)
    : fileName_(std::move(fileName)), damage_(damage) {
  description_ = fileName_ + " " + damageText(damage);
  if (!systemError.empty()) description_ += ": " + systemError;
}

}  // namespace ruvo
