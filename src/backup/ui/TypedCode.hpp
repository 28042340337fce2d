#pragma once

#include <QChar>
#include <QString>

#include "backup/RecoveryCode.hpp"

namespace ruvo::TypedCode {

// A typed code is worth a warning only once it holds as many letters and numbers as a code has:
// before that the user is still typing.
inline constexpr int warnFrom = static_cast<int>(RecoveryCode::characterCount);

// Takes a text; returns how many of its characters are letters or numbers by their Unicode
// properties (dashes, spaces and other marks do not count).
inline int lettersAndNumbers(const QString& text) {
  int count = 0;
  for (const char32_t character : text.toUcs4()) {
    if (QChar::isLetterOrNumber(character)) ++count;
  }
  return count;
}

}  // namespace ruvo::TypedCode
