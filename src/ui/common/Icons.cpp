/*
 * Turns the design's symbol names into freedesktop icon names and prepares Qt's icon lookup so
 * that those names can be found. The two halves meet only in the names: the lookup returns a name
 * and loads no image, and Qt resolves it later against the search paths and themes set here. The
 * theme set-up changes process-wide QIcon state, while the table is constant and can be read at
 * any time.
 */
#include "ui/common/Icons.hpp"

#include <QIcon>
#include <QStandardPaths>
#include <array>
#include <utility>

namespace ruvo {

namespace {

// Symbol of the design -> freedesktop icon name. Symbolic icons: they take the text colour.
constexpr auto table = std::to_array<std::pair<QStringView, QStringView>>({
    {u"antenna.radiowaves.left.and.right", u"network-wireless-symbolic"},
    {u"arrow.down.app", u"software-update-available-symbolic"},
    {u"arrow.down.doc", u"document-open-symbolic"},
    {u"arrow.up.circle.fill", u"go-up-symbolic"},
    {u"bubble.left.and.bubble.right", u"chat-message-new-symbolic"},
    {u"checkmark", u"object-select-symbolic"},
    {u"checkmark.circle.fill", u"emblem-default-symbolic"},
    {u"checkmark.seal.fill", u"emblem-ok-symbolic"},
    {u"checkmark.shield", u"security-high-symbolic"},
    {u"checkmark.shield.fill", u"security-high-symbolic"},
    {u"circle", u"media-record-symbolic"},
    {u"clock", u"preferences-system-time-symbolic"},
    {u"ellipsis.circle", u"view-more-symbolic"},
    {u"exclamationmark.bubble", u"mail-mark-junk-symbolic"},
    {u"exclamationmark.icloud", u"network-error-symbolic"},
    {u"exclamationmark.shield", u"security-low-symbolic"},
    {u"exclamationmark.triangle", u"dialog-warning-symbolic"},
    {u"exclamationmark.triangle.fill", u"dialog-warning-symbolic"},
    {u"externaldrive", u"drive-removable-media-symbolic"},
    {u"externaldrive.badge.timemachine", u"drive-harddisk-symbolic"},
    {u"externaldrive.connected.to.line.below", u"network-server-symbolic"},
    {u"eye", u"view-reveal-symbolic"},
    {u"eye.slash", u"view-conceal-symbolic"},
    {u"hand.raised", u"action-unavailable-symbolic"},
    {u"hand.raised.fill", u"dialog-warning-symbolic"},
    {u"hand.raised.slash", u"changes-allow-symbolic"},
    {u"key", u"dialog-password-symbolic"},
    {u"link", u"insert-link-symbolic"},
    {u"lock.fill", u"changes-prevent-symbolic"},
    {u"lock.shield", u"security-high-symbolic"},
    {u"paperclip", u"mail-attachment-symbolic"},
    {u"pencil", u"document-edit-symbolic"},
    {u"person.2", u"avatar-default-symbolic"},
    {u"person.3", u"system-users-symbolic"},
    {u"person.3.fill", u"system-users-symbolic"},
    {u"person.badge.plus", u"contact-new-symbolic"},
    {u"photo", u"image-x-generic-symbolic"},
    {u"qrcode", u"view-grid-symbolic"},
    {u"qrcode.viewfinder", u"camera-web-symbolic"},
    {u"server.rack", u"network-server-symbolic"},
    {u"shield.lefthalf.filled", u"security-medium-symbolic"},
    {u"sidebar.left", u"sidebar-show-symbolic"},
    {u"square.and.pencil", u"document-edit-symbolic"},
    {u"timer", u"alarm-symbolic"},
    {u"trash", u"user-trash-symbolic"},
    {u"video.slash", u"camera-disabled-symbolic"},
    {u"xmark", u"window-close-symbolic"},
    {u"xmark.octagon.fill", u"dialog-error-symbolic"},
    {u"info.circle", u"help-about-symbolic"},
    {u"minus.circle", u"list-remove-symbolic"},
    {u"checklist", u"view-list-bullet-symbolic"},
    {u"wifi.slash", u"network-offline-symbolic"},
    {u"network.badge.shield.half.filled", u"network-vpn-symbolic"},
    {u"chevron.down", u"pan-down-symbolic"},
    {u"chevron.right", u"pan-end-symbolic"},
    {u"circle.dashed", u"content-loading-symbolic"},
});

}  // namespace

// Only a whole, case-sensitive match counts: "checkmark.shield.fill" needs its own row and doesn't
// fall back to "checkmark.shield". Several symbols may share an icon, as "lock.shield" and
// "checkmark.shield" do, so the mapping can't be reversed.
QString iconName(QStringView symbol) {
  // A linear scan in table order: if a symbol were listed twice, the first row would win and the
  // second would never be reached.
  for (const auto& [design, freedesktop] : table) {
    if (design == symbol) return freedesktop.toString();
  }
  return QStringLiteral("image-missing");
}

// A repeated call changes nothing more: folders already listed are skipped, and a theme that is
// now "Adwaita" passes neither test below.
void useIconFallbackTheme() {
  // The screens name their icons by freedesktop names. Without a desktop's own icon theme (a
  // bare X server has "hicolor", which holds almost none), they are taken from Adwaita.
  QStringList searchPaths = QIcon::themeSearchPaths();
  // Finds each existing "icons" folder in the shared data locations, the user's own before the
  // system's. The directory option is needed because the default search accepts only files.
  for (const QString& folder :
       QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
                                 QStandardPaths::LocateDirectory)) {
    // Appending keeps the paths Qt already had in front, so they still win when two folders hold
    // the same theme.
    if (!searchPaths.contains(folder)) searchPaths.append(folder);
  }
  QIcon::setThemeSearchPaths(searchPaths);
  // A theme the desktop did choose stays in force; only an empty name or "hicolor" is replaced.
  if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor")) {
    QIcon::setThemeName(QStringLiteral("Adwaita"));
  }
  // Judged apart from the main theme: a desktop with its own theme but "hicolor" as fallback keeps
  // the first and gets Adwaita only for icons that theme lacks.
  const QString fallback = QIcon::fallbackThemeName();
  if (fallback.isEmpty() || fallback == QLatin1String("hicolor")) {
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
  }
}

}  // namespace ruvo
