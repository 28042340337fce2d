#pragma once

#include <QDBusConnection>
#include <filesystem>
#include <functional>

namespace ruvo::platform {

// Shows a file or folder to the user in the desktop's file manager: selected in a file manager
// window when one serves org.freedesktop.FileManager1, else by opening the folder that holds it
// with the desktop's default handler. Main thread; nothing here waits for the file manager.
struct FileManager {
  // Opens a folder with the desktop's default handler.
  using FolderOpener = std::function<void(const std::filesystem::path& folder)>;

  // Takes the item, the session bus and the fallback opener (GIO's default handler when empty); asks the file
  // manager to show the item selected and, when no file manager answers, opens its folder.
  // Does not check that the item exists. Never throws.
  static void reveal(const std::filesystem::path& item,
                     QDBusConnection bus = QDBusConnection::sessionBus(),
                     FolderOpener openFolder = {});
};

}  // namespace ruvo::platform
