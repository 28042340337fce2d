#include "platform/qr/FrameImage.hpp"

#include <QVideoFrameFormat>
#include <cstring>

namespace ruvo::platform {

namespace {

// Takes a mapped frame whose first plane starts with luma bytes `step` apart, the first at
// `offset`; returns those bytes as a grayscale image.
QImage copyLuma(const QVideoFrame& frame, int offset, int step) {
  const int width = frame.width();
  const int height = frame.height();
  QImage luma(width, height, QImage::Format_Grayscale8);
  if (luma.isNull()) return {};
  const uchar* source = frame.bits(0);
  const int sourceLine = frame.bytesPerLine(0);
  for (int y = 0; y < height; ++y) {
    const uchar* in = source + static_cast<qsizetype>(y) * sourceLine + offset;
    uchar* out = luma.scanLine(y);
    if (step == 1) {
      std::memcpy(out, in, static_cast<std::size_t>(width));
    } else {
      for (int x = 0; x < width; ++x) out[x] = in[static_cast<qsizetype>(x) * step];
    }
  }
  return luma;
}

}  // namespace

QImage frameLuma(QVideoFrame frame) {
  if (!frame.isValid() || !frame.map(QVideoFrame::ReadOnly)) return {};
  QImage luma;
  switch (frame.pixelFormat()) {
    // Planar and semi-planar YUV: the first plane is the luma, a byte per pixel.
    case QVideoFrameFormat::Format_NV12:
    case QVideoFrameFormat::Format_NV21:
    case QVideoFrameFormat::Format_YUV420P:
    case QVideoFrameFormat::Format_YUV422P:
    case QVideoFrameFormat::Format_YV12:
    case QVideoFrameFormat::Format_IMC1:
    case QVideoFrameFormat::Format_IMC2:
    case QVideoFrameFormat::Format_IMC3:
    case QVideoFrameFormat::Format_IMC4:
    case QVideoFrameFormat::Format_Y8:
      luma = copyLuma(frame, 0, 1);
      break;
    // Packed 4:2:2: luma in every other byte.
    case QVideoFrameFormat::Format_YUYV:
      luma = copyLuma(frame, 0, 2);
      break;
    case QVideoFrameFormat::Format_UYVY:
      luma = copyLuma(frame, 1, 2);
      break;
    // Sixteen bits of luma, little-endian, the significant ones high: the high byte.
    case QVideoFrameFormat::Format_Y16:
    case QVideoFrameFormat::Format_P010:
    case QVideoFrameFormat::Format_P016:
      luma = copyLuma(frame, 1, 2);
      break;
    // Cameras that send JPEG pictures.
    case QVideoFrameFormat::Format_Jpeg:
      luma = QImage::fromData(frame.bits(0), frame.mappedBytes(0))
                 .convertToFormat(QImage::Format_Grayscale8);
      break;
    default: {
      const QImage::Format format =
          QVideoFrameFormat::imageFormatFromPixelFormat(frame.pixelFormat());
      if (format != QImage::Format_Invalid) {
        const QImage shown(frame.bits(0), frame.width(), frame.height(), frame.bytesPerLine(0),
                           format);
        // Converting copies, so the image outlives the mapping.
        luma = shown.convertToFormat(QImage::Format_Grayscale8);
      }
      break;
    }
  }
  frame.unmap();
  return luma;
}

}  // namespace ruvo::platform
