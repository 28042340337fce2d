#include "crypto/TextHelpers.hpp"

#include <QChar>
#include <QString>
#include <QTextBoundaryFinder>

namespace ruvo {

namespace {

// Length of the well-formed UTF-8 sequence at `i` and its scalar, or 0 when it is not well formed.
std::size_t decodeScalar(std::string_view text, std::size_t i, char32_t& scalar) noexcept {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b0 = byte(i);
  std::size_t length;
  char32_t min;
  if (b0 < 0x80) {
    scalar = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    length = 2, scalar = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, scalar = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, scalar = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - i < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    scalar = (scalar << 6) | (byte(i + k) & 0x3F);
  }
  if (scalar < min || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

bool isWellFormedUTF8(std::string_view text) noexcept {
  char32_t scalar = 0;
  for (std::size_t i = 0, length = 0; i < text.size(); i += length) {
    length = decodeScalar(text, i, scalar);
    if (length == 0) return false;
  }
  return true;
}

std::string stripUnwantedScalars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t scalar = 0;
    std::size_t length = decodeScalar(text, i, scalar);
    if (length == 0) {
      out.push_back(text[i]);
      ++i;
      continue;
    }
    bool drop = scalar != 0x200D && QChar::category(scalar) == QChar::Other_Format;
    if (!drop) out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

std::string firstCharacters(std::string_view text, std::size_t limit) {
  // A character is at least one byte: a text of no more bytes than that needs no cut.
  if (text.size() <= limit) return std::string(text);
  const QString whole = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, whole);
  qsizetype cut = 0;
  for (std::size_t count = 0; count < limit; ++count) {
    const qsizetype boundary = finder.toNextBoundary();
    if (boundary < 0) break;
    cut = boundary;
  }
  const QByteArray utf8 = whole.left(cut).toUtf8();
  return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

}  // namespace ruvo
