#pragma once

#include <QByteArray>

namespace ruvo::platform {

// Which platform theme shows the app's file panels. On a desktop's session the portal theme asks
// the desktop's own chooser (GNOME's, KDE's...) over the session bus; under it Qt keeps the theme
// it would have taken (GTK's on GNOME and its kin), and falls back to that theme's chooser, or to
// Qt's own panel, when no portal answers. Without a desktop (a bare X server) Qt's own panel stays.
namespace DesktopFileChooser {

// Takes the platform theme the user set (QT_QPA_PLATFORMTHEME; empty: none) and the session's
// desktop (XDG_CURRENT_DESKTOP); returns the theme to ask Qt for, or empty for Qt's choice.
QByteArray themeFor(const QByteArray& chosenTheme, const QByteArray& desktop);

// Takes nothing; sets the theme from the process's environment. Call before the application
// object is made.
void prefer();

}  // namespace DesktopFileChooser

}  // namespace ruvo::platform
