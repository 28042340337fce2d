#pragma once

#include <QImage>
#include <QStringList>

namespace ruvo::platform {

// Takes an image of any format; returns the texts of the QR codes zbar finds in it (their bytes
// read as UTF-8), in zbar's order; empty when there is none or the image is null. Other kinds of
// barcode are ignored. Reentrant: each call has a scanner of its own, so worker threads may decode
// at the same time. Decoding a large image takes a while: keep it off the GUI thread.
QStringList decodeQrCodes(const QImage& image);

}  // namespace ruvo::platform
