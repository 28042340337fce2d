#include "ui/common/DesktopTexts.hpp"

#include <QRegularExpression>
#include <QStringList>

namespace ruvo::DesktopTexts {

QString adapt(const QString& text) {
  // Sentences end with a full stop and a blank; the text's last one may end without either.
  static const QRegularExpression sentenceEnd(QStringLiteral("(?<=[.!?])\\s+"));
  QStringList kept;
  for (const QString& sentence : text.split(sentenceEnd)) {
    if (!sentence.contains(QLatin1String(fingerprintName))) kept.append(sentence);
  }
  QString adapted = kept.join(QLatin1Char(' '));
  for (const Substitution& substitution : substitutions) {
    const QRegularExpression word(
        QStringLiteral("\\b%1\\b")
            .arg(QRegularExpression::escape(QString::fromLatin1(substitution.from))));
    adapted.replace(word, QString::fromLatin1(substitution.to));
  }
  return adapted;
}

}  // namespace ruvo::DesktopTexts
