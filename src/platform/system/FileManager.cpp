#include "platform/system/FileManager.hpp"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QStringList>
#include <QUrl>

#include "platform/system/UrlOpener.hpp"

namespace ruvo::platform {

namespace {

// The folder in the desktop's default program for folders, started off the GUI thread; a
// desktop without one leaves nothing to do.
void openWithDefaultHandler(const std::filesystem::path& folder) {
  UrlOpener::open(QString::fromStdString(folder.string()));
}

}  // namespace

void FileManager::reveal(const std::filesystem::path& item, QDBusConnection bus,
                         FolderOpener openFolder) {
  if (!openFolder) openFolder = openWithDefaultHandler;
  const QString uri =
      QUrl::fromLocalFile(QString::fromStdString(item.string())).toString(QUrl::FullyEncoded);
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"),
      QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << QStringList{uri} << QString();
  // The file manager may be started for the call: its answer comes later, on the event loop.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
  const std::filesystem::path folder = item.parent_path();
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [folder, openFolder](QDBusPendingCallWatcher* finished) {
                     finished->deleteLater();
                     if (finished->isError()) openFolder(folder);
                   });
}

}  // namespace ruvo::platform
