#pragma once

#include <QString>

namespace ruvo {

// Takes a message text; returns whether it is made only of emoji and white space (at least one
// emoji), by the Unicode emoji properties of each character the user sees (extended grapheme
// cluster). Such a text is drawn larger and with the colour emoji font. A character that is text
// by default (digits, "©") counts only when asked to look like emoji (U+FE0F, a keycap, a skin
// tone); one asked to look like text (U+FE0E) never does.
bool isEmojiOnly(const QString& text);

}  // namespace ruvo
