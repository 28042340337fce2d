#pragma once

#include <QImage>
#include <QVideoFrame>

namespace ruvo::platform {

// Takes a camera frame; returns its brightness as an 8-bit grayscale image, which is all a QR
// decoder reads: the luma plane of YUV frames as it is, RGB frames converted. Works on any thread
// (it maps the frame's memory, never a GPU texture). Returns a null image for a frame without
// readable memory or of a pixel format it does not know.
QImage frameLuma(QVideoFrame frame);

}  // namespace ruvo::platform
