/*
 * Builds the status sentence from three sources: the health record picks the wording, the catalog
 * says whether the server came with the app or the signed list, and the formatter turns dates into
 * relative text. Nothing is kept between calls, so a caller has to build a new label after the
 * record, the catalog or the time changes.
 */
#include "ui/settings/RelayHealthLabel.hpp"

#include <QCoreApplication>
#include <algorithm>

#include "ui/common/LocaleFormat.hpp"

namespace ruvo {

namespace {

// Compares the exact text, so two spellings of one address count as different servers.
bool contains(const std::vector<std::string>& list, const std::string& url) {
  return std::find(list.begin(), list.end(), url) != list.end();
}

QString tr(const char* text) { return QCoreApplication::translate("RelayHealthLabel", text); }

}  // namespace

RelayHealthLabel RelayHealthLabel::make(const std::string& url,
                                        const std::optional<RelayHealthBook::Record>& record,
                                        const ServerCatalog& catalog, Date now,
                                        const LocaleFormat& format) {
  RelayHealthLabel label;
  label.listed = contains(catalog.listed, url);
  // Failure is tested before success: a server with both dates set reads as failing, however
  // recent its last success.
  if (record && record->failingSince) {
    // The last-resort set is part of the backups, so it needs no look of its own.
    const bool known = contains(catalog.defaults, url) || contains(catalog.backups, url) ||
                       contains(catalog.retired, url) || label.listed;
    label.statusText =
        tr("Failing ") + format.relativeDate(*record->failingSince, now) + tr(": ") +
        (record->lastError ? QString::fromStdString(*record->lastError) : tr("unknown")) +
        (known ? QString() : tr(" (added by you; not removed automatically)"));
    label.level = Level::warning;
  } else if (record && record->lastSuccess) {
    label.statusText = tr("Working · checked ") + format.relativeDate(*record->lastSuccess, now);
  } else {
    label.statusText = tr("Not checked yet");
  }
  return label;
}

QString RelayHealthLabel::listedText() { return tr("From Ruvo's signed list of extra backups"); }

}  // namespace ruvo
