#pragma once

#include <QtQml/qqmlregistration.h>
#include <QImage>
#include <QQuickPaintedItem>
#include <QString>

namespace ruvo {

// A text drawn as a QR code: the modules as crisp squares (scaled without smoothing, so none is
// blurred) fitted into the item, 10 from each side, on white with rounded corners of radius 12.
// It has no size of its own; its user gives it one. A text longer than a QR code holds draws
// nothing and sets `tooLong`, for which the user shows a text instead.
class QrCodeItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
  Q_PROPERTY(bool tooLong READ tooLong NOTIFY tooLongChanged)
  Q_PROPERTY(bool hasCode READ hasCode NOTIFY textChanged)

 public:
  static constexpr qreal padding = 10;
  static constexpr qreal cornerRadius = 12;

  explicit QrCodeItem(QQuickItem* parent = nullptr);

  const QString& text() const noexcept { return text_; }
  // Takes a text; encodes its UTF-8 bytes and draws the code anew.
  void setText(const QString& text);
  bool tooLong() const noexcept { return tooLong_; }
  bool hasCode() const noexcept { return !modules_.isNull(); }

  void paint(QPainter* painter) override;

 signals:
  void textChanged();
  void tooLongChanged();

 private:
  QString text_;
  QImage modules_;  // one pixel per module; null when there is no code
  bool tooLong_ = false;
};

}  // namespace ruvo
