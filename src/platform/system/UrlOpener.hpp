#pragma once

#include <QFuture>
#include <QString>

namespace ruvo::platform {

// Hands a local file to the desktop's default program for its type, or a link to the default
// program for its scheme (GIO's default handler, as the desktop's own file manager would). Unlike
// QDesktopServices, a missing handler or a failed launch is reported.
class UrlOpener {
 public:
  // Takes the path of a local file; opens it with the default program, off the calling thread
  // (await the future, for example with QCoro). Its result is empty when the program was started,
  // else why not, in GIO's words.
  static QFuture<QString> open(const QString& localPath);
  // As above, blocking the calling thread while the program is started.
  static QString openNow(const QString& localPath);
  // Takes a link as raw text (a `mailto:` draft, say); hands exactly that text to the default
  // program for its scheme, off the calling thread. Its result is as for `open`.
  static QFuture<QString> openLink(const QString& link);
  // As above, blocking the calling thread while the program is started.
  static QString openLinkNow(const QString& link);
};

}  // namespace ruvo::platform
