#pragma once

#include <QSet>
#include <QString>
#include <QUuid>
#include <memory>
#include <vector>

#include "model/ChatMessage.hpp"
#include "protocol/Date.hpp"

namespace ruvo {

// One abuse report, as the e-mail draft carries it: who is reported (by the user's name for
// them), the messages the user chose to quote, the user's note and the app's version. The draft
// is a `mailto:` link that the user's own mail app opens; nothing is sent by the app.
struct AbuseReport {
  struct Quote {
    Date date;
    QString text;
    bool operator==(const Quote&) const = default;
  };

  // Quotes offered: the latest this many messages the reported person sent.
  static constexpr std::size_t maximumQuotes = 5;
  // A longer note or quote is cut to this many user-perceived characters.
  static constexpr qsizetype maximumNoteLength = 2000;
  static constexpr qsizetype maximumQuoteLength = 500;

  QString contactName;
  std::vector<Quote> quotes;  // oldest first
  QString note;               // as typed; trimmed only in the body
  QString version;

  // Takes the reported person's messages; returns those that may be quoted: the ones they sent
  // that this version can show, by date (equal dates in the given order), the five latest.
  static std::vector<std::shared_ptr<ChatMessage>> reportableMessages(
      const std::vector<std::shared_ptr<ChatMessage>>& messages);
  // Takes a message; returns the text that quotes it: its body, after a paperclip and a space
  // when it carries a file.
  static QString quoteText(const ChatMessage& message);
  // Takes a member's name and the group's; returns how the report names a group member.
  static QString memberName(const QString& member, const QString& group);

  // Takes the name, the reported person's messages, the ticked message ids, the note and the
  // version; the quotes are the reportable messages among the ticked ones (other ids quote
  // nothing).
  static AbuseReport make(const QString& contactName,
                          const std::vector<std::shared_ptr<ChatMessage>>& messages,
                          const QSet<QUuid>& included, const QString& note,
                          const QString& version);

  // Takes nothing; returns the e-mail's plain-text body, lines joined by line feeds.
  QString mailBody() const;
  // Takes the address reports go to (plain, needing no escapes); returns the draft's `mailto:`
  // link as raw text, with the subject and body percent-encoded (only letters, digits and
  // "-._~" are kept).
  QString mailURL(const QString& address) const;
};

}  // namespace ruvo
