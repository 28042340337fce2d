#include "platform/qr/QrDecoder.hpp"

#include <zbar.h>

#include <memory>
#include <vector>

namespace ruvo::platform {

QStringList decodeQrCodes(const QImage& image) {
  // Its C interface, which the header puts in this namespace for C++.
  using namespace zbar;
  if (image.isNull()) return {};
  const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
  const auto width = static_cast<unsigned>(gray.width());
  const auto height = static_cast<unsigned>(gray.height());
  // zbar reads tightly packed rows; QImage pads each row to 4 bytes.
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height);
  for (unsigned y = 0; y < height; ++y) {
    const uchar* line = gray.constScanLine(static_cast<int>(y));
    std::copy(line, line + width, pixels.begin() + static_cast<std::ptrdiff_t>(y * width));
  }

  std::unique_ptr<zbar_image_scanner_t, decltype(&zbar_image_scanner_destroy)> scanner(
      zbar_image_scanner_create(), &zbar_image_scanner_destroy);
  std::unique_ptr<zbar_image_t, decltype(&zbar_image_destroy)> frame(zbar_image_create(),
                                                                     &zbar_image_destroy);
  if (!scanner || !frame) return {};
  zbar_image_scanner_set_config(scanner.get(), ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
  zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
  // The bytes as encoded, not zbar's guess of their character set: the encoder writes UTF-8.
  zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
  zbar_image_set_format(frame.get(), zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(frame.get(), width, height);
  zbar_image_set_data(frame.get(), pixels.data(), pixels.size(), nullptr);
  if (zbar_scan_image(scanner.get(), frame.get()) <= 0) return {};

  QStringList texts;
  for (const zbar_symbol_t* symbol = zbar_image_first_symbol(frame.get()); symbol;
       symbol = zbar_symbol_next(symbol)) {
    if (zbar_symbol_get_type(symbol) != ZBAR_QRCODE) continue;
    texts.append(QString::fromUtf8(zbar_symbol_get_data(symbol),
                                   static_cast<qsizetype>(zbar_symbol_get_data_length(symbol))));
  }
  return texts;
}

}  // namespace ruvo::platform
