/*
 * Paints the held image as large as the item allows without distortion, and asks for a repaint
 * when the image or radius is set.
 */
#include "ui/conversation/ThumbnailImage.hpp"

#include <QPainter>
#include <QPainterPath>

namespace ruvo {

ThumbnailImage::ThumbnailImage(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
}

void ThumbnailImage::setImage(const QImage& image) {
  image_ = image;
  setImplicitSize(image_.width(), image_.height());
  emit imageChanged();
  update();
}

void ThumbnailImage::setRadius(qreal radius) {
  if (radius == radius_) return;
  radius_ = radius;
  emit radiusChanged();
  update();
}

void ThumbnailImage::paint(QPainter* painter) {
  if (image_.isNull() || width() <= 0 || height() <= 0) return;
  // A 400×200 image in a 100×100 item becomes 100×50, placed at (0, 25); the corners are rounded
  // on that rectangle, not on the item.
  const QSizeF fitted = QSizeF(image_.size()).scaled(size(), Qt::KeepAspectRatio);
  const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2),
                      fitted);
  QPainterPath clip;
  clip.addRoundedRect(target, radius_, radius_);
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->setClipPath(clip);
  painter->drawImage(target, image_);
}

}  // namespace ruvo
