#include "platform/system/DesktopFileChooser.hpp"

#include <QtGlobal>

namespace ruvo::platform::DesktopFileChooser {

QByteArray themeFor(const QByteArray& chosenTheme, const QByteArray& desktop) {
  // The user's own choice stands; without a desktop there is no portal to ask.
  if (!chosenTheme.trimmed().isEmpty() || desktop.trimmed().isEmpty()) return {};
  return QByteArrayLiteral("xdgdesktopportal");
}

void prefer() {
  const QByteArray theme =
      themeFor(qgetenv("QT_QPA_PLATFORMTHEME"), qgetenv("XDG_CURRENT_DESKTOP"));
  if (!theme.isEmpty()) qputenv("QT_QPA_PLATFORMTHEME", theme);
}

}  // namespace ruvo::platform::DesktopFileChooser
