#include "ui/common/EmojiText.hpp"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <memory>
#include <vector>

namespace ruvo {

namespace {

constexpr UChar32 zeroWidthJoiner = 0x200D;
constexpr UChar32 textPresentation = 0xFE0E;
constexpr UChar32 emojiPresentation = 0xFE0F;
constexpr UChar32 combiningKeycap = 0x20E3;

bool has(UChar32 c, UProperty property) { return u_hasBinaryProperty(c, property) != 0; }

bool isKeycapBase(UChar32 c) { return (c >= '0' && c <= '9') || c == '#' || c == '*'; }

// Tag characters: they spell the region of a subdivision flag after a black flag.
bool isTag(UChar32 c) { return c >= 0xE0020 && c <= 0xE007F; }

// Takes the code points of one grapheme cluster; returns whether it is drawn as one emoji.
bool isEmojiCluster(const std::vector<UChar32>& points) {
  for (UChar32 c : points) {
    if (c == textPresentation) return false;
  }
  const UChar32 first = points.front();
  if (isKeycapBase(first)) {
    // "1", "#": text; "1️⃣": a keycap, with or without the presentation selector.
    return (points.size() == 2 && points[1] == combiningKeycap) ||
           (points.size() == 3 && points[1] == emojiPresentation && points[2] == combiningKeycap);
  }
  if (has(first, UCHAR_REGIONAL_INDICATOR)) {
    for (UChar32 c : points) {
      if (!has(c, UCHAR_REGIONAL_INDICATOR)) return false;
    }
    return true;
  }
  // Pictographs joined by ZWJ, each maybe with a skin tone, a presentation selector or tags.
  bool presented = false;
  bool expectPictograph = true;
  for (UChar32 c : points) {
    if (expectPictograph) {
      if (!has(c, UCHAR_EMOJI) && !has(c, UCHAR_EXTENDED_PICTOGRAPHIC)) return false;
      presented = presented || has(c, UCHAR_EMOJI_PRESENTATION);
      expectPictograph = false;
    } else if (c == emojiPresentation || has(c, UCHAR_EMOJI_MODIFIER)) {
      presented = true;
    } else if (c == zeroWidthJoiner) {
      expectPictograph = true;
    } else if (!isTag(c)) {
      return false;
    }
  }
  return presented && !expectPictograph;
}

bool isWhiteSpace(const std::vector<UChar32>& points) {
  for (UChar32 c : points) {
    if (!u_isUWhiteSpace(c)) return false;
  }
  return true;
}

}  // namespace

bool isEmojiOnly(const QString& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> characters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !characters) return false;
  const auto* units = reinterpret_cast<const UChar*>(text.utf16());
  const auto length = static_cast<int32_t>(text.size());
  const icu::UnicodeString unicode(units, length);
  characters->setText(unicode);
  bool anyEmoji = false;
  std::vector<UChar32> points;
  for (int32_t start = characters->first(), end = characters->next();
       end != icu::BreakIterator::DONE; start = end, end = characters->next()) {
    points.clear();
    for (int32_t i = start; i < end;) {
      UChar32 c = 0;
      U16_NEXT(units, i, end, c);
      points.push_back(c);
    }
    if (isWhiteSpace(points)) continue;
    if (!isEmojiCluster(points)) return false;
    anyEmoji = true;
  }
  return anyEmoji;
}

}  // namespace ruvo
