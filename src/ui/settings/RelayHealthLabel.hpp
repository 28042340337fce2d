#pragma once

#include <QString>
#include <optional>
#include <string>

#include "protocol/Date.hpp"
#include "relay/RelayHealthBook.hpp"
#include "relay/ServerCatalog.hpp"

namespace ruvo {

class LocaleFormat;

// The one-line health summary under a relay or file server in the settings' server lists, and
// whether the signed list of extra backups is where the server came from. A value, worked out
// from the server's record and its kind's catalog at the moment of drawing.
struct RelayHealthLabel {
  // How the status line is drawn: secondary, or in the warning colour for a failing server.
  enum class Level { secondary, warning };

  QString statusText;
  Level level = Level::secondary;
  // The URL stands in the catalog's signed list: the second line is shown.
  bool listed = false;

  // Takes the server's URL as listed, its record (none: never probed), the catalog of its kind,
  // the current date and the locale's formatter for relative times; returns its label. The
  // first matching rule wins: no record or neither date, "Not checked yet"; failing, "Failing
  // <when>: <error|unknown>" with a note for a server the user added; else "Working · checked
  // <when>". Never throws beyond allocation.
  static RelayHealthLabel make(const std::string& url,
                               const std::optional<RelayHealthBook::Record>& record,
                               const ServerCatalog& catalog, Date now, const LocaleFormat& format);

  // The second line under a server from the signed list.
  static QString listedText();
};

}  // namespace ruvo
