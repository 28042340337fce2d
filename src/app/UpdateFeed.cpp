/*
 * Turns the bytes of a served feed file into a checked announcement, and decides whether one
 * version is newer than another. The path through verify is one way: split at the first newline,
 * decode the signature, check it over the remaining bytes, then parse those bytes as JSON and
 * check each field's form. The first step that fails ends it with nothing, so a caller gets a
 * complete feed or none and no reason for a refusal.
 */
#include "app/UpdateFeed.hpp"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

#include "platform/crypto/PlatformCrypto.hpp"

namespace ruvo {

namespace {

// Nine digits a part and eighteen for a build stay within 64 bits, so isNewer can turn text of
// this form into numbers without overflow.
const QRegularExpression versionPattern(QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,9})*$"));
const QRegularExpression buildPattern(QStringLiteral("^[0-9]{1,18}$"));

ByteView bytesOf(const QByteArray& data) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(data.constData()),
                  static_cast<std::size_t>(data.size()));
}

// Takes a value that may be absent; returns its text, or nothing when it is present and no text.
std::optional<QString> optionalText(const QJsonValue& value) {
  if (value.isUndefined()) return QString();
  // JSON null is present but not text, so "build": null refuses the whole feed, while a missing
  // key gives an empty string.
  if (!value.isString()) return std::nullopt;
  return value.toString();
}

}  // namespace

std::optional<UpdateFeed> UpdateFeed::verify(const QByteArray& file, const QByteArray& publicKey) {
  const qsizetype lineEnd = file.indexOf('\n');
  if (lineEnd < 0) return std::nullopt;
  const QByteArray signatureText = file.first(lineEnd);
  const QByteArray feed = file.sliced(lineEnd + 1);
  const auto decoded =
      QByteArray::fromBase64Encoding(signatureText, QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || decoded.decoded.toBase64() != signatureText) return std::nullopt;
  // This comes before the JSON parser, so bytes with no valid signature are never parsed.
  if (!platform::Ed25519PrivateKey::isValidSignature(bytesOf(decoded.decoded), bytesOf(feed),
                                                     bytesOf(publicKey))) {
    return std::nullopt;
  }
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(feed, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonObject object = document.object();
  const QJsonValue version = object.value(QStringLiteral("version"));
  const auto build = optionalText(object.value(QStringLiteral("build")));
  const auto notes = optionalText(object.value(QStringLiteral("notes")));
  if (!version.isString() || !versionPattern.match(version.toString()).hasMatch()) {
    return std::nullopt;
  }
  if (!build || !notes) return std::nullopt;
  if (!build->isEmpty() && !buildPattern.match(*build).hasMatch()) return std::nullopt;
  return UpdateFeed{version.toString(), *build, *notes};
}

bool UpdateFeed::isNewer(const QString& version, const QString& build, const QString& thanVersion,
                         const QString& thanBuild) {
  const QStringList parts = version.split(u'.');
  const QStringList thanParts = thanVersion.split(u'.');
  // Parts compare as numbers from the left, and the first difference decides: "1.10" beats "1.9"
  // as 10 > 9. "1.2" and "1.2.0" tie, leaving it to the builds.
  for (qsizetype i = 0; i < std::max(parts.size(), thanParts.size()); ++i) {
    const qulonglong part = i < parts.size() ? parts[i].toULongLong() : 0;
    const qulonglong thanPart = i < thanParts.size() ? thanParts[i].toULongLong() : 0;
    if (part != thanPart) return part > thanPart;
  }
  if (build.isEmpty() || thanBuild.isEmpty()) return false;
  bool known = false;
  bool thanKnown = false;
  const qulonglong number = build.toULongLong(&known);
  const qulonglong thanNumber = thanBuild.toULongLong(&thanKnown);
  return known && thanKnown && number > thanNumber;
}

}  // namespace ruvo
