#pragma once

#include <QObject>
#include <QString>
#include <QStringView>
#include <QtQml/qqmlregistration.h>

namespace ruvo {

// Takes a symbol name of the screens' design ("square.and.pencil"); returns the freedesktop icon
// name drawn for it (names the Adwaita theme has, the fallback theme the app sets), or
// "image-missing" for a symbol the table lacks. The one table of the app's symbols.
QString iconName(QStringView symbol);

// Takes nothing; makes Adwaita the theme that icons missing from the desktop's theme come from
// (the table's names are Adwaita's), unless the platform named a fallback of its own; the
// default "hicolor" holds none of them. Call once the application object exists.
void useIconFallbackTheme();

// The table for QML: `icon.name: Icons.name("sidebar.left")`.
class Icons : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  explicit Icons(QObject* parent = nullptr) : QObject(parent) {}
  Q_INVOKABLE QString name(const QString& symbol) const { return iconName(symbol); }
};

}  // namespace ruvo
