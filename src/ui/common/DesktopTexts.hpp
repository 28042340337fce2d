#pragma once

#include "platform/DesktopWords.hpp"

namespace ruvo::DesktopTexts {

// What the screens add to the desktop's words: its shortcuts and the limits they state.

// The menu shortcuts (Ctrl+Alt+L and Super belong to the desktop).
inline constexpr const char* settingsShortcut = "Ctrl+,";
inline constexpr const char* lockShortcut = "Ctrl+Shift+L";
inline constexpr const char* quitShortcut = "Ctrl+Q";
inline constexpr const char* sidebarShortcut = "Ctrl+Shift+S";
inline constexpr const char* sendShortcut = "Ctrl+Return";

// Keeping windows out of screenshots and screen sharing is not something this desktop offers:
// the screens that show that setting say so with this sentence.
inline constexpr const char* screenCaptureLimit =
    "Linux can't keep Ruvo's windows out of screenshots or screen sharing.";

}  // namespace ruvo::DesktopTexts
