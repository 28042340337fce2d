#include "ui/common/DialogService.hpp"

namespace ruvo {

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
  emit filePanelRequested(ticket, panel.mode == FilePanel::Mode::save, panel.title,
                          panel.nameFilters, panel.suggestedName);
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
  if (file.isLocalFile()) {
    answer(file.toLocalFile());
  } else {
    answer(std::nullopt);
  }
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
