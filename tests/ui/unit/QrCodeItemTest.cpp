// The QR code as the card draws it, 260 by 260: a scanner reads the exact invite link back from
// the drawn pixels; a text too long for a QR code draws nothing and says so.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QSignalSpy>

#include "platform/qr/QrDecoder.hpp"
#include "protocol/Invitation.hpp"
#include "ui/conversation/QrCodeItem.hpp"

namespace ruvo::test {
namespace {

// Takes an item; returns what it paints at its size, over a grey that shows its background.
QImage paint(QrCodeItem& item) {
  QImage image(static_cast<int>(item.width()), static_cast<int>(item.height()),
               QImage::Format_RGB32);
  image.fill(Qt::gray);
  QPainter painter(&image);
  item.paint(&painter);
  return image;
}

TEST(QrCodeItem, TheDrawnInviteLinkReadsBackExactly) {
  const QString link = QString::fromStdString(
      Invitation::make({"wss://relay1.example", "wss://relay2.example"}, 4, 604800).first.link());
  QrCodeItem item;
  item.setSize(QSizeF(260, 260));
  item.setText(link);
  EXPECT_TRUE(item.hasCode());
  EXPECT_FALSE(item.tooLong());
  const QImage image = paint(item);
  EXPECT_EQ(platform::decodeQrCodes(image), QStringList{link});
  // White to the edge of the padding, modules only inside it; the corners are rounded off.
  EXPECT_EQ(image.pixelColor(130, 5), QColor(Qt::white));
  EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::gray));
  // Crisp modules: nothing but black and white inside the code.
  for (int y = 10; y < 250; ++y) {
    for (int x = 10; x < 250; ++x) {
      const QRgb pixel = image.pixel(x, y);
      ASSERT_TRUE(pixel == qRgb(0, 0, 0) || pixel == qRgb(255, 255, 255)) << x << "," << y;
    }
  }
}

TEST(QrCodeItem, ATextTooLongForAQrCodeDrawsNothingAndSaysSo) {
  QrCodeItem item;
  item.setSize(QSizeF(260, 260));
  QSignalSpy tooLong(&item, &QrCodeItem::tooLongChanged);
  item.setText(QString(2954, QLatin1Char('x')));
  EXPECT_TRUE(item.tooLong());
  EXPECT_FALSE(item.hasCode());
  EXPECT_EQ(paint(item).pixelColor(130, 130), QColor(Qt::gray));

  item.setText(QString(2953, QLatin1Char('x')));
  EXPECT_FALSE(item.tooLong());
  EXPECT_TRUE(item.hasCode());
  EXPECT_EQ(tooLong.count(), 2);

  // Nothing to draw is not "too long".
  item.setText(QString());
  EXPECT_FALSE(item.tooLong());
  EXPECT_FALSE(item.hasCode());
}

}  // namespace
}  // namespace ruvo::test
