#pragma once

#include <QString>
#include <array>

namespace ruvo::DesktopTexts {

// One substitution of a word of the screens' texts, whole words only.
struct Substitution {
  const char* from;
  const char* to;
};

// The one table by which texts written for another desktop system are said on this one, in the
// order they are applied. Screens use their texts with it applied; tests compare against it.
inline constexpr std::array<Substitution, 5> substitutions = {{
    {"macOS", "your desktop"},
    {"Keychain", "keyring"},
    {"Macs", "computers"},
    {"Mac", "computer"},
    {"Safari", "your browser"},
}};

// Fingerprint unlock is never offered here: sentences that name it are dropped.
inline constexpr const char* fingerprintName = "Touch ID";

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

// Takes a text; returns it with every substitution applied to whole words and every sentence
// that names fingerprint unlock dropped. Never throws.
QString adapt(const QString& text);

}  // namespace ruvo::DesktopTexts
