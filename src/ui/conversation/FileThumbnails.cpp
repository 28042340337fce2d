/*
 * Turns the bytes of an image attachment into a small QImage, with the cheap checks ahead of the
 * costly ones. fromBlob reads and decrypts a message's blob and hands the plaintext to fromBytes,
 * which sniffs the leading bytes, lets QImageReader name the format and the size, and decodes
 * last. A refusal or failure comes back as an empty optional. isCandidate decides beforehand from
 * metadata alone.
 */
#include "ui/conversation/FileThumbnails.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "files/FileCrypto.hpp"
#include "files/FileTransfer.hpp"
#include "files/FileTypes.hpp"
#include "platform/crypto/PlatformCrypto.hpp"
#include "store/AtomicFile.hpp"

namespace ruvo::FileThumbnails {

namespace {

constexpr std::size_t sniffLength = 16;

// Takes the header, an offset and a pattern; true when the pattern stands there in full.
bool holdsAt(ByteView header, std::size_t offset, std::string_view pattern) {
  // The length test keeps memcmp inside the header: for a four-byte brand at offset 8, 11 bytes
  // give false and 12 are compared.
  if (header.size() < offset + pattern.size()) return false;
  return std::memcmp(header.data() + offset, pattern.data(), pattern.size()) == 0;
}

}  // namespace

bool looksLikeImage(ByteView bytes) {
  const ByteView header = bytes.first(std::min(bytes.size(), sniffLength));
  // Literals become string_views that end at the first NUL, so a signature containing a zero byte
  // would be cut short here.
  if (holdsAt(header, 0, "\xFF\xD8\xFF")) return true;
  if (holdsAt(header, 0, "\x89PNG\r\n\x1A\n")) return true;
  if (holdsAt(header, 0, "GIF87a") || holdsAt(header, 0, "GIF89a")) return true;
  // RIFF also wraps other formats such as WAV, and bytes 4 to 7 hold a length, so the type at
  // offset 8 must match too.
  if (holdsAt(header, 0, "RIFF") && holdsAt(header, 8, "WEBP")) return true;
  // A four-byte box size comes before "ftyp". MP4 video starts the same way, so the major brand at
  // offset 8 decides.
  if (holdsAt(header, 4, "ftyp")) {
    constexpr std::array<std::string_view, 6> brands{"heic", "heix", "hevc",
                                                     "heim", "heis", "mif1"};
    return std::ranges::any_of(brands,
                               [&](std::string_view brand) { return holdsAt(header, 8, brand); });
  }
  return false;
}

bool isCandidate(const std::string& type, std::int64_t size, bool canOpen) {
  return canOpen && FileTypes::isImage(type) && size >= 0 && size <= largestSource;
}

std::optional<QImage> fromBytes(ByteView bytes) {
  if (!looksLikeImage(bytes)) return std::nullopt;
  QByteArray data(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  static const std::array<QByteArray, 5> formats{"jpeg", "png", "gif", "webp", "heif"};
  // The sniff saw only a prefix; this holds the reader to the listed formats even where Qt has
  // plugins for more.
  if (std::ranges::find(formats, reader.format()) == formats.end()) return std::nullopt;
  // The header's size, before a single pixel is decoded: a small file may claim a huge image.
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty()) return std::nullopt;
  // Widened before multiplying, as the product can exceed an int. 8192 x 4096 is exactly the limit
  // and passes; 8192 x 4097 is refused.
  if (static_cast<std::int64_t>(size.width()) * size.height() > mostPixels) return std::nullopt;
  reader.setAutoTransform(true);
  QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  // Measured after the turn, which may have swapped the sides. 4000 x 3000 becomes 560 x 420;
  // smaller images are never enlarged.
  if (std::max(image.width(), image.height()) > longerSide) {
    image = image.scaled(longerSide, longerSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  return image;
}

std::optional<QImage> fromBlob(const QUuid& message, const FileAttachment& file) {
  try {
    const std::optional<Bytes> blob = readFileIfPresent(FileTransfer::blobURL(message));
    if (!blob) return std::nullopt;
    Bytes plain = FileCrypto::open(*blob, platform::SymmetricKey(file.key), file.size);
    std::optional<QImage> image = fromBytes(plain);
    platform::secureWipe(plain.data(), plain.size());
    return image;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Qt takes this figure in megabytes; a decode that would need more fails, which fromBytes sees as
// a null image.
void limitDecoding() { QImageReader::setAllocationLimit(128); }

}  // namespace ruvo::FileThumbnails
