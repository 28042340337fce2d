#include "files/BlobAddress.hpp"

#include <QString>

namespace ruvo::BlobAddress {

std::optional<QUrl> parse(std::string_view text) {
  const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                 QUrl::StrictMode);
  if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return std::nullopt;
  return url;
}

QUrl appendingPathComponent(const QUrl& url, std::string_view component) {
  QString path = url.path(QUrl::FullyDecoded);
  if (!path.endsWith(u'/')) path += u'/';
  path += QString::fromUtf8(component.data(), static_cast<qsizetype>(component.size()));
  QUrl result = url;
  result.setPath(path, QUrl::DecodedMode);
  return result;
}

bool isHTTPS(std::string_view text) {
  // QUrl lowercases the scheme it reports, so the written form is checked on the text itself.
  if (!text.starts_with("https:")) return false;
  const auto url = parse(text);
  return url.has_value() && url->scheme() == QStringLiteral("https");
}

}  // namespace ruvo::BlobAddress
