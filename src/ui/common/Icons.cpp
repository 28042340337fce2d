#include "ui/common/Icons.hpp"

#include <QIcon>
#include <array>
#include <utility>

namespace ruvo {

namespace {

// Symbol of the design -> freedesktop icon name. Symbolic icons: they take the text colour.
constexpr std::array<std::pair<QStringView, QStringView>, 17> table{{
    {u"bubble.left.and.bubble.right", u"chat-message-new-symbolic"},
    {u"checkmark.circle.fill", u"emblem-ok-symbolic"},
    {u"checkmark.seal.fill", u"emblem-ok-symbolic"},
    {u"checkmark.shield.fill", u"security-high-symbolic"},
    {u"circle", u"media-record-symbolic"},
    {u"exclamationmark.triangle.fill", u"dialog-warning-symbolic"},
    {u"hand.raised.fill", u"dialog-warning-symbolic"},
    {u"link", u"insert-link-symbolic"},
    {u"lock.shield", u"security-high-symbolic"},
    {u"paperclip", u"mail-attachment-symbolic"},
    {u"person.3", u"system-users-symbolic"},
    {u"person.3.fill", u"system-users-symbolic"},
    {u"qrcode", u"view-grid-symbolic"},
    {u"sidebar.left", u"sidebar-show-symbolic"},
    {u"square.and.pencil", u"document-edit-symbolic"},
    {u"timer", u"alarm-symbolic"},
    {u"xmark", u"window-close-symbolic"},
}};

}  // namespace

QString iconName(QStringView symbol) {
  for (const auto& [design, freedesktop] : table) {
    if (design == symbol) return freedesktop.toString();
  }
  return QStringLiteral("image-missing");
}

void useIconFallbackTheme() {
  const QString fallback = QIcon::fallbackThemeName();
  if (fallback.isEmpty() || fallback == QStringLiteral("hicolor")) {
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
  }
}

}  // namespace ruvo
