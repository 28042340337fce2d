#include "platform/DesktopWords.hpp"

#include <QRegularExpression>
#include <QStringList>

namespace ruvo::DesktopTexts {

QString adapt(const QString& text) {
  // Sentences end with a full stop and a blank; the text's last one may end without either.
  static const QRegularExpression sentenceEnd(QStringLiteral("(?<=[.!?])\\s+"));
  static const QRegularExpression sentenceStart(QStringLiteral("(^|[.!?]\\s+)$"));
  QStringList kept;
  for (const QString& sentence : text.split(sentenceEnd)) {
    if (!sentence.contains(QLatin1String(fingerprintName))) kept.append(sentence);
  }
  QString adapted = kept.join(QLatin1Char(' '));
  for (const Substitution& substitution : substitutions) {
    const QRegularExpression word(
        QStringLiteral("\\b%1\\b")
            .arg(QRegularExpression::escape(QString::fromLatin1(substitution.from))));
    const QString to = QString::fromLatin1(substitution.to);
    QString replaced;
    qsizetype copied = 0;
    for (auto matches = word.globalMatch(adapted); matches.hasNext();) {
      const QRegularExpressionMatch match = matches.next();
      replaced += QStringView(adapted).mid(copied, match.capturedStart() - copied);
      // "Keychain error" reads "Keyring error": a sentence still begins with a capital.
      const bool startsSentence = sentenceStart.match(replaced).hasMatch();
      replaced += startsSentence ? to.left(1).toUpper() + to.mid(1) : to;
      copied = match.capturedEnd();
    }
    replaced += QStringView(adapted).mid(copied);
    adapted = replaced;
  }
  return adapted;
}

}  // namespace ruvo::DesktopTexts
