#include "ui/common/DialogService.hpp"

#include <QDir>
#include <QFileInfo>

#include "ui/common/QuickFilePanel.hpp"

namespace ruvo {

namespace {

// A save panel with no filters of its own shows an empty filter box: it offers every file.
QStringList filtersOf(const DialogService::FilePanel& panel) {
  if (panel.mode == DialogService::FilePanel::Mode::save && panel.nameFilters.isEmpty()) {
    return {DialogService::tr("All files (*)")};
  }
  return panel.nameFilters;
}

}  // namespace

DialogService::DialogService(QObject* parent) : QObject(parent) {}

void DialogService::attachHost(QObject* host) { host_ = host; }

void DialogService::alert(const Alert& alert, AlertAnswer answer) {
  if (!host_) {
    answerLater(std::move(answer), std::optional<int>());
    return;
  }
  const int ticket = nextTicket_++;
  alerts_.emplace(ticket, std::move(answer));
  emit alertRequested(ticket, alert.title, alert.text, alert.buttons, alert.defaultButton,
                      alert.cancelButton.value_or(-1), alert.destructiveButton.value_or(-1));
}

void DialogService::chooseFile(const FilePanel& panel, FileAnswer answer) {
  if (!host_) {
    answerLater(std::move(answer), std::optional<QString>());
    return;
  }
  const int ticket = nextTicket_++;
  files_.emplace(ticket, std::move(answer));
  const QUrl folder = startFolder();
  const bool save = panel.mode == FilePanel::Mode::save;
  // Built here as a file URL: a name may hold characters a URL text would take as its parts.
  const QUrl suggested =
      save && !panel.suggestedName.isEmpty()
          ? QUrl::fromLocalFile(QDir(folder.toLocalFile()).filePath(panel.suggestedName))
          : QUrl();
  emit filePanelRequested(ticket, save, panel.title, filtersOf(panel), panel.suggestedName, folder,
                          suggested);
}

QUrl DialogService::startFolder() const {
  if (!lastFolder_.isEmpty() && QFileInfo(lastFolder_).isDir()) {
    return QUrl::fromLocalFile(lastFolder_);
  }
  return QUrl::fromLocalFile(QDir::homePath());
}

void DialogService::noteChosen(const QUrl& file) {
  if (const std::optional<QString> path = localPathOf(file)) {
    lastFolder_ = QFileInfo(*path).absolutePath();
  }
}

std::optional<QString> DialogService::localPathOf(const QUrl& file) {
  if (file.isLocalFile()) return file.toLocalFile();
  // Qt's own panel joins the folder and a typed name into a URL text without a scheme; the
  // name's "?" or "#" then split off as query or fragment, and are put back.
  if (file.scheme().isEmpty() && file.path(QUrl::FullyDecoded).startsWith(QLatin1Char('/'))) {
    QString path = file.path(QUrl::FullyDecoded);
    if (file.hasQuery()) path += QLatin1Char('?') + file.query(QUrl::FullyDecoded);
    if (file.hasFragment()) path += QLatin1Char('#') + file.fragment(QUrl::FullyDecoded);
    return path;
  }
  return std::nullopt;
}

void DialogService::tendPanel(QObject* fileDialog, bool save, const QString& suggestedName) {
  QuickFilePanel::tend(fileDialog, save, suggestedName);
}

void DialogService::answerAlert(int ticket, int button) {
  auto found = alerts_.find(ticket);
  if (found == alerts_.end()) return;
  AlertAnswer answer = std::move(found->second);
  alerts_.erase(found);
  answer(button);
}

void DialogService::answerFilePanel(int ticket, const QUrl& file) {
  auto found = files_.find(ticket);
  if (found == files_.end()) return;
  FileAnswer answer = std::move(found->second);
  files_.erase(found);
  // A file dialog answers with a file URL: the path is what the app works with.
  const std::optional<QString> path = localPathOf(file);
  if (path) noteChosen(file);
  answer(path);
}

void DialogService::dismiss(int ticket) {
  if (auto found = alerts_.find(ticket); found != alerts_.end()) {
    AlertAnswer answer = std::move(found->second);
    alerts_.erase(found);
    answer(std::nullopt);
  } else if (auto file = files_.find(ticket); file != files_.end()) {
    FileAnswer answer = std::move(file->second);
    files_.erase(file);
    answer(std::nullopt);
  }
}

}  // namespace ruvo
