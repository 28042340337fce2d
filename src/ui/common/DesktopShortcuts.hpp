/*
 * Copies the shortcut texts of DesktopTexts into strings once per object and hands them to QML as
 * read-only properties; being constant, they send no change signal, so a binding keeps the value
 * it first read.
 */
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include "ui/common/DesktopTexts.hpp"

namespace ruvo {

// The menu shortcuts of this desktop, for the QML menus and shortcuts.
class DesktopShortcuts : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QString settings MEMBER settings_ CONSTANT)
  Q_PROPERTY(QString lock MEMBER lock_ CONSTANT)
  Q_PROPERTY(QString quit MEMBER quit_ CONSTANT)
  Q_PROPERTY(QString sidebar MEMBER sidebar_ CONSTANT)
  Q_PROPERTY(QString send MEMBER send_ CONSTANT)

 public:
  explicit DesktopShortcuts(QObject* parent = nullptr) : QObject(parent) {}

 private:
  // Latin-1 decoding maps each byte to one character, which is exact for "Ctrl+,"; UTF-8 text
  // would come out garbled.
  QString settings_ = QString::fromLatin1(DesktopTexts::settingsShortcut);
  QString lock_ = QString::fromLatin1(DesktopTexts::lockShortcut);
  QString quit_ = QString::fromLatin1(DesktopTexts::quitShortcut);
  QString sidebar_ = QString::fromLatin1(DesktopTexts::sidebarShortcut);
  QString send_ = QString::fromLatin1(DesktopTexts::sendShortcut);
};

}  // namespace ruvo
