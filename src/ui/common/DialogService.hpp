#pragma once

#include <QtQml/qqmlregistration.h>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <map>
#include <optional>

namespace ruvo {

// Where screens get their alerts and file panels. A view model asks; the window's DialogHost
// (QML: a plain-text alert and QtQuick.Dialogs' FileDialog) shows the request and answers it;
// tests put a scripted double in its place. Answers come on the GUI thread, later, never inside
// the call. Main thread only.
class DialogService : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The app's dialog service comes from AppContext.")

 public:
  // An alert: a title and a text (both shown as plain text), and its buttons in order. Return
  // presses `defaultButton`, Escape `cancelButton` (none: Escape does nothing).
  struct Alert {
    QString title;
    QString text;
    QStringList buttons;
    int defaultButton = 0;
    std::optional<int> cancelButton;
    std::optional<int> destructiveButton;
  };
  // A file panel: to open an existing file, or to choose where to save one.
  struct FilePanel {
    enum class Mode { open, save };
    Mode mode = Mode::open;
    QString title;
    QStringList nameFilters;  // as FileDialog takes them: "Images (*.png *.jpg)"
    QString suggestedName;    // save: the name offered
  };
  // Takes the chosen button's index, or nothing when the alert went away unanswered.
  using AlertAnswer = std::function<void(std::optional<int> button)>;
  // Takes the chosen file's local path, or nothing when the panel was cancelled.
  using FileAnswer = std::function<void(std::optional<QString> path)>;

  explicit DialogService(QObject* parent = nullptr);

  // Takes an alert and what to do with the answer; shows it. Without a host the answer is
  // "nothing", at once from the event loop.
  virtual void alert(const Alert& alert, AlertAnswer answer);
  // Takes a file panel and what to do with the answer; shows it. Without a host: "nothing".
  virtual void chooseFile(const FilePanel& panel, FileAnswer answer);

  // Takes nothing; returns the folder a file panel opens in: the folder of the file chosen last
  // while it still exists, else the home folder.
  Q_INVOKABLE QUrl startFolder() const;
  // Takes a file URL as a file panel gives it; remembers its folder as the next start folder.
  Q_INVOKABLE void noteChosen(const QUrl& file);
  // Takes a file URL as a file panel gives it; returns its local path, or nothing when it names
  // no local file. Qt's own panel gives a name typed into it as a URL without a scheme.
  static std::optional<QString> localPathOf(const QUrl& file);

  // For the host: it shows requests and answers them by ticket.
  Q_INVOKABLE void attachHost(QObject* host);
  Q_INVOKABLE void answerAlert(int ticket, int button);
  Q_INVOKABLE void answerFilePanel(int ticket, const QUrl& file);
  // An alert or panel that went away without a choice.
  Q_INVOKABLE void dismiss(int ticket);
  // Takes the host's FileDialog once it is shown, whether it saves and the name it offers;
  // where Qt's own panel stands in for the desktop's, keeps it usable (see QuickFilePanel).
  Q_INVOKABLE void tendPanel(QObject* fileDialog, bool save, const QString& suggestedName);

 protected:
  // Takes an answer and its value; gives the value later, from the event loop.
  template <typename Answer, typename Value>
  void answerLater(Answer answer, Value value) {
    QMetaObject::invokeMethod(
        this, [answer = std::move(answer), value = std::move(value)] { answer(value); },
        Qt::QueuedConnection);
  }

 signals:
  void alertRequested(int ticket, const QString& title, const QString& text,
                      const QStringList& buttons, int defaultButton, int cancelButton,
                      int destructiveButton);
  // `folder` is where the panel opens; `suggestedFile` the offered name in it (save; else empty).
  void filePanelRequested(int ticket, bool save, const QString& title,
                          const QStringList& nameFilters, const QString& suggestedName,
                          const QUrl& folder, const QUrl& suggestedFile);

 private:
  int nextTicket_ = 1;
  QPointer<QObject> host_;
  std::map<int, AlertAnswer> alerts_;
  std::map<int, FileAnswer> files_;
  QString lastFolder_;
};

}  // namespace ruvo
