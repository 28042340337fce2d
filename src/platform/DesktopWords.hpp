#pragma once

#include <QString>
#include <array>

namespace ruvo::DesktopTexts {

// One substitution of a word of the texts, whole words only.
struct Substitution {
  const char* from;
  const char* to;
};

// The one table by which texts written for another desktop system are said on this one, in the
// order they are applied. Every text a person reads (screens, errors, the headless driver's
// messages) goes through it; tests compare against it. Kept below the screens so that programs
// without them say the same.
inline constexpr std::array<Substitution, 6> substitutions = {{
    {"macOS", "your desktop"},
    {"Keychain", "keyring"},
    {"keychain", "keyring"},
    {"Macs", "computers"},
    {"Mac", "computer"},
    {"Safari", "your browser"},
}};

// Fingerprint unlock is never offered here: sentences that name it are dropped.
inline constexpr const char* fingerprintName = "Touch ID";

// Takes a text; returns it with every substitution applied to whole words (capitalised where it
// begins a sentence) and every sentence that names fingerprint unlock dropped. Never throws.
QString adapt(const QString& text);

}  // namespace ruvo::DesktopTexts
