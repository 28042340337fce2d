// QR codes made by the encoder, drawn as a screen would draw them and read back by the decoder:
// what goes in comes out byte for byte, the largest code at level L holds 2953 bytes, and the
// decoder finds every code in an image, on worker threads too.
#include <gtest/gtest.h>

#include <QPainter>
#include <QtConcurrent>
#include <string>
#include <vector>

#include "platform/qr/QrCode.hpp"
#include "platform/qr/QrDecoder.hpp"
#include "protocol/Invitation.hpp"

namespace ruvo::platform {
namespace {

// Takes a code and a module size in pixels; returns it drawn black on white with the standard
// quiet zone of four modules.
QImage render(const QrCode& code, int scale) {
  const int side = (code.size() + 8) * scale;
  QImage image(side, side, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.drawImage(QRect(4 * scale, 4 * scale, code.size() * scale, code.size() * scale),
                    code.image());
  return image;
}

std::string inviteLink() {
  return Invitation::make({"wss://relay1.example", "wss://relay2.example"}, 4, 604800).first.link();
}

TEST(QrCode, TextsRoundTripThroughTheDrawnCodeExactly) {
  struct Case {
    const char* what;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"an invite link", inviteLink()},
      {"a verification code", "ruvo-verify:" + std::string(60, '7')},
      {"UTF-8 beyond ASCII", "Grüße, Zoë 🙂 ruvo://invite#abc"},
      {"the largest text at level L", std::string(2953, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QrCode code = QrCode::encode(c.text);
    EXPECT_EQ(decodeQrCodes(render(code, 3)), QStringList{QString::fromStdString(c.text)});
  }
}

TEST(QrCode, ByteModeAtLevelLHoldsAtMost2953Bytes) {
  EXPECT_EQ(QrCode::encode(std::string(2953, 'x')).size(), 177);  // version 40
  for (const std::size_t size : {std::size_t{2954}, std::size_t{100000}}) {
    try {
      QrCode::encode(std::string(size, 'x'));
      ADD_FAILURE() << size << " bytes were encoded";
    } catch (const QrCode::EncodeError& error) {
      EXPECT_EQ(error.errorCase(), QrCode::EncodeError::Case::tooLong) << size;
    }
  }
}

TEST(QrCode, ShortTextsTakeTheSmallestVersionAndEmptyIsRefused) {
  EXPECT_EQ(QrCode::encode("x").size(), 21);  // version 1
  try {
    QrCode::encode("");
    ADD_FAILURE() << "an empty text was encoded";
  } catch (const QrCode::EncodeError& error) {
    EXPECT_EQ(error.errorCase(), QrCode::EncodeError::Case::empty);
  }
}

TEST(QrDecoder, FindsEveryCodeInAnImageAndNothingWhereThereIsNone) {
  QImage two(600, 300, QImage::Format_RGB32);
  two.fill(Qt::white);
  {
    QPainter painter(&two);
    painter.drawImage(QPoint(0, 0), render(QrCode::encode("first"), 6));
    painter.drawImage(QPoint(300, 0), render(QrCode::encode("second"), 6));
  }
  QStringList found = decodeQrCodes(two);
  found.sort();
  EXPECT_EQ(found, (QStringList{"first", "second"}));

  QImage blank(200, 200, QImage::Format_RGB32);
  blank.fill(Qt::white);
  EXPECT_TRUE(decodeQrCodes(blank).isEmpty());
  EXPECT_TRUE(decodeQrCodes(QImage()).isEmpty());
}

TEST(QrDecoder, WorkerThreadsDecodeAtTheSameTime) {
  const std::string link = inviteLink();
  const QImage image = render(QrCode::encode(link), 3);
  QList<QFuture<QStringList>> decodes;
  for (int i = 0; i < 4; ++i) {
    decodes.append(QtConcurrent::run([image] { return decodeQrCodes(image); }));
  }
  for (QFuture<QStringList>& decode : decodes) {
    EXPECT_EQ(decode.result(), QStringList{QString::fromStdString(link)});
  }
}

}  // namespace
}  // namespace ruvo::platform
