#include "model/SafeFileName.hpp"

#include <QChar>
#include <QString>
#include <QTextBoundaryFinder>

#include "crypto/TextHelpers.hpp"

namespace ruvo {

namespace {

constexpr qsizetype maximumCharacters = 200;

bool isControl(char32_t c) { return QChar::category(c) == QChar::Other_Control; }

// White space, newlines and control characters, as trimmed at the ends of a name.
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

std::u32string lastPathComponent(const std::u32string& path) {
  if (path.empty()) return path;
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == U'/') --end;
  if (end == 0) return U"/";  // "/" alone (or only slashes) stays "/"
  const std::size_t slash = path.find_last_of(U'/', end - 1);
  const std::size_t begin = slash == std::u32string::npos ? 0 : slash + 1;
  return path.substr(begin, end - begin);
}

// Takes text; returns its first `limit` grapheme clusters and, independently, cuts so that the
// UTF-8 form is at most `byteLimit` bytes, always between clusters.
QString cutAtCharacters(const QString& text, qsizetype limit, std::size_t byteLimit) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype count = 0;
  qsizetype end = 0;
  std::size_t bytes = 0;
  qsizetype position = 0;
  while (count < limit) {
    const qsizetype next = finder.toNextBoundary();
    if (next < 0) break;
    const std::size_t clusterBytes =
        static_cast<std::size_t>(text.mid(position, next - position).toUtf8().size());
    if (bytes + clusterBytes > byteLimit) break;
    bytes += clusterBytes;
    end = next;
    position = next;
    ++count;
  }
  return text.left(end);
}

}  // namespace

std::string safeFileName(std::string_view name) {
  const std::string stripped = stripUnwantedScalars(name);
  const QString decoded =
      QString::fromUtf8(stripped.data(), static_cast<qsizetype>(stripped.size()));
  std::u32string scalars = decoded.toStdU32String();

  scalars = lastPathComponent(scalars);
  for (char32_t& c : scalars) {
    if (c == U'/' || c == U':') c = U'-';
  }

  std::size_t begin = 0;
  std::size_t end = scalars.size();
  while (begin < end && isTrimmed(scalars[begin])) ++begin;
  while (end > begin && isTrimmed(scalars[end - 1])) --end;
  scalars = scalars.substr(begin, end - begin);
  // Control characters inside the name (a tab, an escape, a C1 code) would reach terminals and
  // file managers as they are.
  for (char32_t& c : scalars) {
    if (isControl(c)) c = U'-';
  }

  QString result = cutAtCharacters(QString::fromStdU32String(scalars), maximumCharacters,
                                   static_cast<std::size_t>(-1));
  if (result.isEmpty() || result.startsWith(QLatin1Char('.')))
    result.prepend(QStringLiteral("File"));
  result = cutAtCharacters(result, result.size() + 1, maximumFileNameBytes);
  const QByteArray utf8 = result.toUtf8();
  return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

}  // namespace ruvo
