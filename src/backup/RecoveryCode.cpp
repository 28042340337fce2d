/*
 * Converts a 16-byte key to text a person can type and back. Going out, text() spells the 128 bits
 * as base32 and appends characters taken from the bytes' hash. Coming in, fromText() cleans the
 * input, packs the data characters into bytes and accepts them if the recomputed check characters
 * match the typed ones. Both directions count bits from the top of byte 0, so characters() and
 * decodeCharacters() must stay mirror images.
 */
#include "backup/RecoveryCode.hpp"

#include <QTextBoundaryFinder>

#include "crypto/Random.hpp"
#include "crypto/SecretBytes.hpp"

namespace ruvo {
namespace {

constexpr std::size_t bitsPerCharacter = 5;

std::optional<std::uint8_t> valueOf(char character) {
  const std::size_t found = RecoveryCode::alphabet.find(character);
  if (found == std::string_view::npos) return std::nullopt;
  return static_cast<std::uint8_t>(found);
}

// Takes one grapheme of the upper-cased text; returns what it stands for after the clean-up:
// nothing for the separators that are dropped, the digit for a look-alike letter, else itself.
std::optional<QString> cleaned(QStringView grapheme) {
  if (grapheme == u" " || grapheme == u"-" || grapheme == u"\n" || grapheme == u"\t") {
    return std::nullopt;
  }
  if (grapheme == u"O") return QStringLiteral("0");
  if (grapheme == u"I" || grapheme == u"L") return QStringLiteral("1");
  return grapheme.toString();
}

}  // namespace

RecoveryCode::RecoveryCode(ByteView bytes) : bytes_(bytes) {
  if (bytes.size() != byteCount) {
    throw platform::PlatformCryptoError(platform::PlatformCryptoError::Kind::invalidKey,
                                        "a recovery code is 16 bytes");
  }
}

RecoveryCode RecoveryCode::make() {
  Bytes fresh = randomBytes(byteCount);
  RecoveryCode code(fresh);
  wipe(fresh);
  return code;
}

std::string RecoveryCode::characters(ByteView bytes, std::size_t count) {
  std::string out;
  out.reserve(count);
  for (std::size_t n = 0; n < count; ++n) {
    std::uint8_t value = 0;
    // Character 1 takes bits 5 to 9: the low three bits of byte 0, then the top two of byte 1.
    for (std::size_t bit = n * bitsPerCharacter; bit < (n + 1) * bitsPerCharacter; ++bit) {
      const std::size_t byte = bit / 8;
      // Past the last byte the bits read as 0. 26 characters need 130 bits and 16 bytes give 128,
      // so the last character ends in two zero bits.
      const std::uint8_t set = byte < bytes.size() ? (bytes[byte] >> (7 - bit % 8)) & 1 : 0;
      value = static_cast<std::uint8_t>(value << 1 | set);
    }
    out.push_back(alphabet[value]);
  }
  return out;
}

std::string RecoveryCode::checkCharacters(ByteView bytes) {
  const Bytes digest = platform::SHA256::hash(bytes);
  // A digest starting AB CD gives 21 and 15, so the check characters are "NF".
  const auto first = static_cast<std::size_t>(digest[0] >> 3);
  const auto second = static_cast<std::size_t>((digest[0] & 0x07) << 2 | digest[1] >> 6);
  return {alphabet[first], alphabet[second]};
}

std::optional<Bytes> RecoveryCode::decodeCharacters(std::string_view characters) {
  Bytes out(byteCount, 0);
  std::size_t bit = 0;
  for (const char character : characters) {
    // A character outside the alphabet would count as 0 here; fromText() has refused those before
    // it calls.
    const std::uint8_t value = valueOf(character).value_or(0);
    for (int shift = bitsPerCharacter - 1; shift >= 0; --shift, ++bit) {
      const bool set = (value >> shift) & 1;
      // Bits 128 and 129 are padding. Were they ignored, a last character of 0, 1, 2 or 3 would
      // decode to the same bytes, and one code would have several spellings.
      if (bit >= byteCount * 8) {
        if (set) {
          wipe(out);
          return std::nullopt;
        }
      } else if (set) {
        // Bit 10 lands in byte 1 under the mask 0x80 >> 2, which is 0x20.
        out[bit / 8] = static_cast<std::uint8_t>(out[bit / 8] | 0x80 >> (bit % 8));
      }
    }
  }
  return out;
}

std::optional<RecoveryCode> RecoveryCode::fromText(const QString& text) {
  // Graphemes, not code units: a letter with a combining mark, or a carriage return with its line
  // feed, is one character that must fail the alphabet test whole.
  const QString upper = text.toUpper();
  std::string kept;
  // Room for one more than a full code, as the length is tested after the push. The buffer
  // therefore doesn't grow, which would leave an unwiped copy of the characters behind.
  kept.reserve(characterCount + 1);
  // Wipes the typed characters on whichever return is taken.
  struct Wiping {
    std::string& text;
    ~Wiping() { platform::secureWipe(text.data(), text.size()); }
  } wiping{kept};
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, upper);
  qsizetype start = 0;
  for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
    const std::optional<QString> piece = cleaned(QStringView(upper).sliced(start, end - start));
    start = end;
    if (!piece) continue;
    // The size and ASCII tests must come before the cast: U+0141 cut to one byte is 0x41 and would
    // pass as "A".
    if (piece->size() != 1 || piece->front().unicode() > 0x7F ||
        !valueOf(static_cast<char>(piece->front().unicode()))) {
      return std::nullopt;
    }
    kept.push_back(static_cast<char>(piece->front().unicode()));
    if (kept.size() > characterCount) return std::nullopt;
  }
  if (kept.size() != characterCount) return std::nullopt;
  std::optional<Bytes> bytes =
      decodeCharacters(std::string_view(kept).substr(0, dataCharacterCount));
  if (!bytes) return std::nullopt;
  std::optional<RecoveryCode> code;
  // Ten check bits let a mistyped code through about once in 1024 times. The decoded bytes are
  // wiped below whether or not they match.
  if (checkCharacters(*bytes) == std::string_view(kept).substr(dataCharacterCount)) {
    code.emplace(*bytes);
  }
  wipe(*bytes);
  return code;
}

std::string RecoveryCode::text() const {
  const std::string all = characters(bytes(), dataCharacterCount) + checkCharacters(bytes());
  std::string out;
  for (std::size_t n = 0; n < all.size(); n += 4) {
    if (n != 0) out.push_back('-');
    out.append(all, n, 4);
  }
  return out;
}

}  // namespace ruvo
