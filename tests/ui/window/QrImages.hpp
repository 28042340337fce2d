#pragma once

#include <QImage>
#include <QPainter>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QUrl>
#include <stdexcept>

#include "ui/conversation/QrCodeItem.hpp"
#include "ui/window/AppHarness.hpp"

namespace ruvo::test {

// Takes a text and a path; saves the text as the app's QR code item paints it, 360 square.
inline void saveQrCode(const QString& text, const QString& path) {
  QrCodeItem item;
  item.setText(text);
  item.setSize(QSizeF(360, 360));
  QImage image(360, 360, QImage::Format_RGB32);
  image.fill(QColor(235, 235, 235));
  QPainter painter(&image);
  item.paint(&painter);
  painter.end();
  if (!image.save(path)) throw std::runtime_error("the QR code was not saved");
}

// Takes the app, a screenshot's path and an item's objectName; returns the part of the
// screenshot that the item covers.
inline QImage shownItem(AppHarness& app, const QString& shot, const QString& name) {
  const QImage screen(shot);
  auto* item = qobject_cast<QQuickItem*>(app.find(name));
  if (!item) throw std::runtime_error(name.toStdString() + " is not shown");
  const QRectF area = item->mapRectToScene(item->boundingRect());
  const qreal scale = screen.width() / static_cast<qreal>(app.window().width());
  return screen.copy(QRectF(area.topLeft() * scale, area.size() * scale).toRect());
}

// Takes the app, whose QR scanner sheet is open, and an image's path; picks the image in the
// window's file panel after "Scan from Image…", as the user would.
inline void scanImageFile(AppHarness& app, const QString& path) {
  QObject* panel = app.window().findChild<QObject*>(QStringLiteral("filePanel"));
  if (!panel) throw std::runtime_error("the window has no file panel");
  panel->setProperty("selectedFile", QUrl::fromLocalFile(path));
  app.click(QStringLiteral("scanFromImageButton"));
  app.waitUntil([&] { return panel->property("visible").toBool(); }, "the file panel opens");
  app.shot(QStringLiteral("file-panel"));
  QMetaObject::invokeMethod(panel, "accept");
}

}  // namespace ruvo::test
