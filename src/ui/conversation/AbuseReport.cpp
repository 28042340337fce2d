/*
 * Builds the text and the mailto link of an abuse report. make picks the quotes from the
 * reportable messages and stores them uncut; mailBody trims and shortens while laying out the
 * lines, and mailURL encodes that body into the link. Length limits count user-perceived
 * characters, so a cut does not split an emoji made of several code units.
 */
#include "ui/conversation/AbuseReport.hpp"

#include <QDateTime>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <algorithm>

namespace ruvo {

namespace {

// Takes a text and a count; returns its first `count` user-perceived characters (all of it when
// it has no more).
QString firstCharacters(const QString& text, qsizetype count, bool* cut = nullptr) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype taken = 0;
  while (taken < count && finder.toNextBoundary() != -1) ++taken;
  // position() is -1 once the boundaries run out, so a shorter text is returned whole. A text of
  // exactly count characters ends at text.size() and does not count as cut either.
  const qsizetype end = finder.position();
  const bool shortened = taken == count && end != -1 && end < text.size();
  if (cut) *cut = shortened;
  return shortened ? text.left(end) : text;
}

QString isoDate(Date date) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch());
  return QDateTime::fromMSecsSinceEpoch(ms.count(), Qt::UTC)
      .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

}  // namespace

std::vector<std::shared_ptr<ChatMessage>> AbuseReport::reportableMessages(
    const std::vector<std::shared_ptr<ChatMessage>>& messages) {
  std::vector<std::shared_ptr<ChatMessage>> kept;
  std::copy_if(messages.begin(), messages.end(), std::back_inserter(kept),
               [](const auto& message) { return !message->outgoing() && !message->isUnsupported(); });
  sortMessagesByDate(kept);
  // Drops the oldest from the front: of 8 kept messages the first 3 go. The filter ran before, so
  // the user's own messages take up none of the five places.
  if (kept.size() > maximumQuotes) kept.erase(kept.begin(), kept.end() - maximumQuotes);
  return kept;
}

QString AbuseReport::quoteText(const ChatMessage& message) {
  const QString body = QString::fromStdString(message.body());
  // The clip and its space count toward the quote limit, which leaves 498 of the 500 characters
  // for the body.
  return message.hasFile() ? QStringLiteral("\U0001F4CE ") + body : body;
}

QString AbuseReport::memberName(const QString& member, const QString& group) {
  return member + QStringLiteral(", in the group \"") + group + QLatin1Char('"');
}

AbuseReport AbuseReport::make(const QString& contactName,
                              const std::vector<std::shared_ptr<ChatMessage>>& messages,
                              const QSet<QUuid>& included, const QString& note,
                              const QString& version) {
  AbuseReport report{contactName, {}, note, version};
  for (const auto& message : reportableMessages(messages)) {
    if (included.contains(message->id())) {
      report.quotes.push_back({message->date(), quoteText(*message)});
    }
  }
  return report;
}

QString AbuseReport::mailBody() const {
  QStringList lines{QStringLiteral("Reported contact (my name for them): ") + contactName,
                    QStringLiteral("Ruvo ") + version, QString()};
  // Trimmed before cutting, so outer blanks use up none of the 2000 characters, and a note of
  // blanks alone leaves the section out.
  const QString trimmed = note.trimmed();
  if (!trimmed.isEmpty()) {
    lines << QStringLiteral("What happened:") << firstCharacters(trimmed, maximumNoteLength)
          << QString();
  }
  if (quotes.empty()) {
    lines << QStringLiteral("No messages included.");
  } else {
    lines << QStringLiteral("Messages they sent:");
    for (const Quote& quote : quotes) {
      bool cut = false;
      QString text = firstCharacters(quote.text, maximumQuoteLength, &cut);
      if (cut) text += QChar(0x2026);
      lines << QLatin1Char('[') + isoDate(quote.date) + QStringLiteral("] ") + text;
    }
  }
  return lines.join(QLatin1Char('\n'));
}

QString AbuseReport::mailURL(const QString& address) const {
  // toPercentEncoding keeps exactly letters, digits and "-._~" and writes upper-case hex.
  const auto encoded = [](const QString& text) {
    return QString::fromLatin1(text.toUtf8().toPercentEncoding());
  };
  // Only the subject and body values are encoded: a space becomes %20 and a line feed %0A, while
  // ?subject= and &body= must stay raw to divide the link.
  return QStringLiteral("mailto:") + address + QStringLiteral("?subject=") +
         encoded(QStringLiteral("Ruvo report")) + QStringLiteral("&body=") + encoded(mailBody());
}

}  // namespace ruvo
