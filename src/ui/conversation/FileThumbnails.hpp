#pragma once

#include <QImage>
#include <QUuid>
#include <cstdint>
#include <optional>

#include "model/FileAttachment.hpp"
#include "platform/Bytes.hpp"

namespace ruvo {

// Thumbnails of the images in file bubbles: who gets one, and how it is made from the sealed blob
// without trusting the bytes. Making one reads, decrypts and decodes: never on the GUI thread.
namespace FileThumbnails {

// Files larger than this (plain bytes) get no thumbnail.
inline constexpr std::int64_t largestSource = 26'214'400;
// The longer side of a thumbnail, in pixels.
inline constexpr int longerSide = 560;
// Images of more pixels than this are refused before any pixel is decoded: four bytes each,
// 128 MiB, the same as the decoder's own allocation limit.
inline constexpr std::int64_t mostPixels = 32 * 1024 * 1024;

// Takes the first bytes of a file (16 are looked at); returns whether they start as a JPEG, PNG,
// GIF, WebP or HEIF/HEIC image does. Never throws.
bool looksLikeImage(ByteView bytes);

// Takes a file's type (identifier or MIME name), its plain size and whether it can be opened;
// returns whether it should get a thumbnail at all. Never throws.
bool isCandidate(const std::string& type, std::int64_t size, bool canOpen);

// Takes a file's plain bytes; returns the thumbnail (at most `longerSide` on the longer side,
// turned upright as the image says), or nothing for bytes that do not sniff as an image, a format
// outside JPEG, PNG, GIF, WebP and HEIF, too many pixels or a failed decode. Any thread; never
// throws.
std::optional<QImage> fromBytes(ByteView bytes);

// Takes a message id and its attachment; reads the message's blob from the files folder, opens
// it and returns `fromBytes` of the plaintext; nothing when any step fails. Any thread; never
// throws.
std::optional<QImage> fromBlob(const QUuid& message, const FileAttachment& file);

// Takes nothing; limits what one image decode may allocate to 128 MiB (process-wide). Call on
// the GUI thread before the first decode.
void limitDecoding();

}  // namespace FileThumbnails

}  // namespace ruvo
