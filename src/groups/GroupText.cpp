#include "groups/GroupText.hpp"

#include <QChar>
#include <QString>

#include "crypto/TextHelpers.hpp"

namespace ruvo {

namespace {

// Whitespace, newlines and control characters, as trimmed at the ends of a name.
bool isTrimmed(char32_t c) {
  switch (QChar::category(c)) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Other_Control:
    case QChar::Other_Format:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string cleanName(std::string_view text) {
  const std::string stripped = stripUnwantedScalars(text);
  std::u32string scalars =
      QString::fromUtf8(stripped.data(), static_cast<qsizetype>(stripped.size())).toStdU32String();
  std::size_t begin = 0;
  std::size_t end = scalars.size();
  while (begin < end && isTrimmed(scalars[begin])) ++begin;
  while (end > begin && isTrimmed(scalars[end - 1])) --end;
  const QByteArray trimmed = QString::fromStdU32String(scalars.substr(begin, end - begin)).toUtf8();
  return firstCharacters(
      std::string_view(trimmed.constData(), static_cast<std::size_t>(trimmed.size())),
      cleanNameCharacterLimit);
}

}  // namespace ruvo
