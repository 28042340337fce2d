/*
 * Backs the file-server controls by reading and writing the messenger's settings directly. The
 * typed address lives here until addServer() moves it into the stored list, while the download
 * limit is kept only in the settings and comes back through their change signal. Without a
 * messenger the getters give defaults and the actions do nothing.
 */
#include "ui/settings/FileServerSectionModel.hpp"

#include <algorithm>

#include "files/Blossom.hpp"
#include "messenger/Messenger.hpp"
#include "ui/common/AppContext.hpp"
#include "ui/common/DesktopTexts.hpp"
#include "ui/settings/RelaySettingsModel.hpp"

namespace ruvo {

FileServerSectionModel::FileServerSectionModel(QObject* parent)
    : FileServerSectionModel(AppContext::current()->messenger(), parent) {}

FileServerSectionModel::FileServerSectionModel(Messenger* messenger, QObject* parent)
    : QObject(parent), messenger_(messenger) {
  if (!messenger) return;
  connect(&messenger->settings, &AppSettings::changed, this, [this](AppSettings::Key key) {
    if (key == AppSettings::Key::autoDownloadMB) emit downloadChanged();
  });
}

void FileServerSectionModel::setNewServer(const QString& text) {
  if (text == newServer_) return;
  newServer_ = text;
  emit newServerChanged();
}

bool FileServerSectionModel::addEnabled() const {
  // Trims exactly as addServer() does, so both judge the same string. A server already listed
  // still counts as valid here; addServer() is what turns it away.
  return Blossom::isValidServerURL(RelaySettingsModel::trimmedAddress(newServer_).toStdString());
}

QStringList FileServerSectionModel::downloadChoices() const {
  // The labels stand in the order of choiceSizes, because downloadIndex() and setDownloadIndex()
  // use one index for both.
  QStringList labels{tr("Never (ask each time)"), tr("Up to 5 MB"), tr("Up to 10 MB"),
                     tr("Up to 25 MB (all files)")};
  // The index equals the number of choices only when the stored size is not among them: a stored 7
  // gives index 4 and a fifth label, "Up to 7 MB". Without a messenger the index is 0, so
  // messenger_ is set inside this branch.
  if (downloadIndex() == static_cast<int>(choiceSizes.size())) {
    labels << tr("Up to %1 MB").arg(messenger_->settings.autoDownloadMB());
  }
  return labels;
}

int FileServerSectionModel::downloadIndex() const {
  if (!messenger_) return 0;
  const auto found =
      std::find(choiceSizes.begin(), choiceSizes.end(), messenger_->settings.autoDownloadMB());
  return static_cast<int>(found - choiceSizes.begin());
}

void FileServerSectionModel::setDownloadIndex(int index) {
  // The extra fifth entry has index 4 and no size of its own, so picking it keeps the stored
  // value.
  if (!messenger_ || index < 0 || index >= static_cast<int>(choiceSizes.size())) return;
  messenger_->settings.setAutoDownloadMB(choiceSizes[static_cast<std::size_t>(index)]);
}

QString FileServerSectionModel::footerText() {
  return DesktopTexts::adapt(
      tr("Files are encrypted on this Mac and uploaded to ") + QString::number(uploadCopies) +
      tr(" of these Blossom servers; the key goes only to your contact, inside the encrypted "
         "chat. Servers see an encrypted blob of roughly known size. After your contact "
         "downloads it, both of you ask the servers to delete it."));
}

QString FileServerSectionModel::placeholder() {
  return QStringLiteral("https://files.example.com");
}

void FileServerSectionModel::addServer() {
  if (!messenger_) return;
  const std::string address = RelaySettingsModel::trimmedAddress(newServer_).toStdString();
  std::vector<std::string> servers = messenger_->settings.fileServers();
  if (!Blossom::isValidServerURL(address) ||
      std::find(servers.begin(), servers.end(), address) != servers.end()) {
    return;
  }
  // The address was copied above, so the field can be emptied before the list is stored.
  setNewServer(QString());
  servers.push_back(address);
  messenger_->settings.setFileServers(std::move(servers));
}

void FileServerSectionModel::removeServer(const QString& url) {
  if (!messenger_) return;
  std::vector<std::string> servers = messenger_->settings.fileServers();
  // Compares the whole string without trimming, so the URL must be passed exactly as it is listed.
  std::erase(servers, url.toStdString());
  messenger_->settings.setFileServers(std::move(servers));
}

}  // namespace ruvo
