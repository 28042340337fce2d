#include "platform/qr/QrCode.hpp"

#include <qrencode.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <new>
#include <utility>

namespace ruvo::platform {

QrCode::EncodeError::EncodeError(Case errorCase)
    : std::runtime_error(errorCase == Case::tooLong ? "too long for a QR code"
                                                    : "nothing to encode"),
      case_(errorCase) {}

QrCode::QrCode(int size, std::vector<std::uint8_t> modules)
    : size_(size), modules_(std::move(modules)) {}

QrCode QrCode::encode(std::string_view bytes) {
  if (bytes.empty()) throw EncodeError(EncodeError::Case::empty);
  // Far beyond any version's capacity; keeps the length within the library's int.
  if (bytes.size() > 8000) throw EncodeError(EncodeError::Case::tooLong);
  errno = 0;
  // Version 0: the smallest that holds the bytes. Byte mode throughout: no text is re-encoded.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(bytes.size()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), 0, QR_ECLEVEL_L),
      &QRcode_free);
  if (!code) {
    if (errno == ERANGE) throw EncodeError(EncodeError::Case::tooLong);
    if (errno == ENOMEM) throw std::bad_alloc();
    throw std::runtime_error("the QR encoder refused the input");
  }
  const int size = code->width;
  const std::size_t count = static_cast<std::size_t>(size) * static_cast<std::size_t>(size);
  std::vector<std::uint8_t> modules(count);
  // The library's lowest bit of each byte tells dark modules; the others describe their role.
  for (std::size_t i = 0; i < count; ++i) modules[i] = code->data[i] & 1;
  return QrCode(size, std::move(modules));
}

QImage QrCode::image() const {
  QImage image(size_, size_, QImage::Format_Grayscale8);
  for (int y = 0; y < size_; ++y) {
    uchar* line = image.scanLine(y);
    for (int x = 0; x < size_; ++x) line[x] = dark(x, y) ? 0 : 255;
  }
  return image;
}

}  // namespace ruvo::platform
