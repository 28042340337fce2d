#include "ui/conversation/QrCodeItem.hpp"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "platform/qr/QrCode.hpp"

namespace ruvo {

QrCodeItem::QrCodeItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  // The texture is drawn at its own size: no filtering may soften the module edges.
  setSmooth(false);
  setAntialiasing(false);
}

void QrCodeItem::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  bool tooLong = false;
  try {
    modules_ = platform::QrCode::encode(text.toStdString()).image();
  } catch (const platform::QrCode::EncodeError& error) {
    modules_ = QImage();
    tooLong = error.errorCase() == platform::QrCode::EncodeError::Case::tooLong;
  }
  emit textChanged();
  if (tooLong != tooLong_) {
    tooLong_ = tooLong;
    emit tooLongChanged();
  }
  update();
}

void QrCodeItem::paint(QPainter* painter) {
  if (modules_.isNull()) return;
  const QRectF bounds = boundingRect();
  painter->setRenderHint(QPainter::Antialiasing, true);
  QPainterPath background;
  background.addRoundedRect(bounds, cornerRadius, cornerRadius);
  painter->fillPath(background, Qt::white);

  // The largest square inside the padding, on whole pixels so that module edges stay sharp.
  const qreal side = std::floor(std::min(bounds.width(), bounds.height()) - 2 * padding);
  if (side <= 0) return;
  const QRectF code(std::round(bounds.center().x() - side / 2),
                    std::round(bounds.center().y() - side / 2), side, side);
  painter->setRenderHint(QPainter::Antialiasing, false);
  painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter->drawImage(code, modules_);
}

}  // namespace ruvo
