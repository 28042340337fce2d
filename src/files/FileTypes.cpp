/*
 * Translates between uniform type identifiers and MIME names through one constant table, searched
 * from the top without regard to letter case. Most lookups go through rowOf and accept either
 * form, while identifierForMimeName matches the MIME column alone. The first match wins, so the
 * order of the rows decides which MIME name is an identifier's main one. A type found in no row
 * becomes unknownType, or "application/octet-stream" as a MIME name, and counts as neither image
 * nor plain text.
 */
#include "files/FileTypes.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace ruvo::FileTypes {

namespace {

// Only the "text/plain" row is text: HTML, CSV and JSON are marked other, so isPlainText answers
// false for them.
enum class Kind { image, text, other };

struct Row {
  std::string_view identifier;
  std::string_view mimeName;
  Kind kind;
};

// The types people send most; every other type travels as "public.data". The first row of a
// MIME name gives its identifier; a second row for the same identifier only adds an alias.
constexpr std::array rows{
    Row{"public.jpeg", "image/jpeg", Kind::image},
    Row{"public.jpeg", "image/jpg", Kind::image},
    Row{"public.png", "image/png", Kind::image},
    Row{"com.compuserve.gif", "image/gif", Kind::image},
    Row{"org.webmproject.webp", "image/webp", Kind::image},
    Row{"public.heic", "image/heic", Kind::image},
    Row{"public.heif", "image/heif", Kind::image},
    Row{"public.tiff", "image/tiff", Kind::image},
    Row{"com.microsoft.bmp", "image/bmp", Kind::image},
    Row{"public.svg-image", "image/svg+xml", Kind::image},
    Row{"public.plain-text", "text/plain", Kind::text},
    Row{"public.html", "text/html", Kind::other},
    Row{"public.comma-separated-values-text", "text/csv", Kind::other},
    Row{"public.json", "application/json", Kind::other},
    Row{"com.adobe.pdf", "application/pdf", Kind::other},
    Row{"public.zip-archive", "application/zip", Kind::other},
    Row{"public.mpeg-4", "video/mp4", Kind::other},
    Row{"com.apple.quicktime-movie", "video/quicktime", Kind::other},
    Row{"public.mp3", "audio/mpeg", Kind::other},
    Row{"public.mpeg-4-audio", "audio/mp4", Kind::other},
    Row{"org.openxmlformats.wordprocessingml.document",
        "application/vnd.openxmlformats-officedocument.wordprocessingml.document", Kind::other},
    Row{"org.openxmlformats.spreadsheetml.sheet",
        "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", Kind::other},
    Row{"org.openxmlformats.presentationml.presentation",
        "application/vnd.openxmlformats-officedocument.presentationml.presentation", Kind::other},
};

bool sameWord(std::string_view a, std::string_view b) {
  // Words of different length compare unequal. The casts keep bytes above 127 from reaching
  // tolower as negative values, which is undefined behaviour.
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// Takes a type in either form; returns its first row, or null.
const Row* rowOf(std::string_view type) {
  for (const Row& row : rows) {
    if (sameWord(row.identifier, type) || sameWord(row.mimeName, type)) return &row;
  }
  return nullptr;
}

}  // namespace

std::string identifierForMimeName(std::string_view mimeName) {
  for (const Row& row : rows) {
    if (sameWord(row.mimeName, mimeName)) return std::string(row.identifier);
  }
  return std::string(unknownType);
}

std::string identifierOf(std::string_view type) {
  const Row* row = rowOf(type);
  return std::string(row ? row->identifier : unknownType);
}

std::string mimeNameOf(std::string_view type) {
  // The identifier's first row holds its main MIME name; later ones are aliases.
  const Row* row = rowOf(type);
  // The second lookup turns an alias into the main name: "image/jpg" matches the second row, whose
  // identifier "public.jpeg" finds the first row and gives "image/jpeg". It cannot return null,
  // because the identifier comes from the table itself.
  return std::string(row ? rowOf(row->identifier)->mimeName : "application/octet-stream");
}

bool isImage(std::string_view type) {
  const Row* row = rowOf(type);
  return row && row->kind == Kind::image;
}

bool isPlainText(std::string_view type) {
  const Row* row = rowOf(type);
  return row && row->kind == Kind::text;
}

}  // namespace ruvo::FileTypes
