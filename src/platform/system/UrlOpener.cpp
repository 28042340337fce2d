#include "platform/system/UrlOpener.hpp"

#include "platform/GLibHeaders.hpp"

#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

namespace ruvo::platform {

namespace {

// Takes a URI's bytes; starts the default program for it. Returns empty, or why not.
QString launchDefault(const char* uri, const QString& fallback) {
  GError* error = nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  QString problem;
  if (!launched) problem = error ? QString::fromUtf8(error->message) : fallback;
  if (error) g_error_free(error);
  return problem;
}

}  // namespace

QString UrlOpener::openNow(const QString& localPath) {
  const QFileInfo file(localPath);
  if (!file.exists()) return QStringLiteral("%1: No such file").arg(localPath);
  // A GFile makes the URI from the path's bytes; no URL parser rewrites it on the way.
  const QByteArray path = QFile::encodeName(file.absoluteFilePath());
  GFile* location = g_file_new_for_path(path.constData());
  gchar* uri = g_file_get_uri(location);
  g_object_unref(location);
  QString problem = launchDefault(uri, QStringLiteral("Couldn't open the file."));
  g_free(uri);
  return problem;
}

QString UrlOpener::openLinkNow(const QString& link) {
  return launchDefault(link.toUtf8().constData(), QStringLiteral("Couldn't open the link."));
}

QFuture<QString> UrlOpener::openLink(const QString& link) {
  return QtConcurrent::run([link] { return openLinkNow(link); });
}

QFuture<QString> UrlOpener::open(const QString& localPath) {
  return QtConcurrent::run([localPath] { return openNow(localPath); });
}

}  // namespace ruvo::platform
