#pragma once

#include <QtQml/qqmlregistration.h>
#include <QImage>
#include <QQuickPaintedItem>

namespace ruvo {

// A decoded image drawn fitted into the item (aspect kept, centred) and clipped to a rounded
// rectangle. It has no size of its own; its user gives it one, and reads `implicitWidth` and
// `implicitHeight` (the image's size) to choose it.
class ThumbnailImage : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
  Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)

 public:
  explicit ThumbnailImage(QQuickItem* parent = nullptr);

  const QImage& image() const noexcept { return image_; }
  void setImage(const QImage& image);
  qreal radius() const noexcept { return radius_; }
  void setRadius(qreal radius);

  void paint(QPainter* painter) override;

 signals:
  void imageChanged();
  void radiusChanged();

 private:
  QImage image_;
  qreal radius_ = 10;
};

}  // namespace ruvo
