#include "ui/common/QuickFilePanel.hpp"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QWindow>
#include <optional>

#include "ui/common/DialogService.hpp"

namespace ruvo::QuickFilePanel {

namespace {

// Above every sheet of the app: a sheet's modal shade keeps the z it was made with, so a panel
// opened under a sheet would have its clicks taken by the shade.
constexpr double kOnTop = 1000;

QObject* descendant(QObject* root, const char* className) {
  for (QObject* child : root->findChildren<QObject*>()) {
    if (child->inherits(className)) return child;
  }
  return nullptr;
}

// Lives with Qt's own panel of a FileDialog and keeps the name to save under: Qt's name field
// follows whatever the list selects (a folder's name, or nothing in a new folder) until the user
// types into it, and a typed name becomes a URL without a scheme.
class Mender final : public QObject {
  Q_OBJECT

 public:
  Mender(QObject* panel, QObject* nameField) : QObject(panel), panel_(panel), field_(nameField) {
    connect(panel, SIGNAL(currentFolderChanged(QUrl)), this, SLOT(enterFolder()));
    connect(panel, SIGNAL(selectedFileChanged(QUrl)), this, SLOT(followSelection()));
    connect(nameField, SIGNAL(textEdited()), this, SLOT(takeTypedName()));
    // Made after the panel's own: the typed name ends as a file URL, not a bare path.
    connect(nameField, SIGNAL(editingFinished()), this, SLOT(selectName()));
    connect(nameField, SIGNAL(accepted()), this, SLOT(acceptName()));
  }

  // Takes whether the panel now saves, the name it offers and its accept button's label.
  void start(bool save, const QString& name, const QString& label) {
    saves_ = save;
    label_ = label;
    name_ = name;
    if (saves_ && !name_.isEmpty()) showName();
  }

 private slots:
  void enterFolder() {
    if (saves_ && !name_.isEmpty()) selectName();
  }

  // A file of the list picked is the name to save under (Qt asks before replacing it); a folder
  // picked, or none, leaves the name standing. A scheme-less choice is made a file URL.
  void followSelection() {
    if (!saves_ || !field_) return;
    const QUrl selected = panel_->property("selectedFile").toUrl();
    const std::optional<QString> path = DialogService::localPathOf(selected);
    if (path && selected.scheme().isEmpty()) {
      panel_->setProperty("selectedFile", QUrl::fromLocalFile(*path));
      return;
    }
    if (path && QFileInfo(*path).isFile()) {
      name_ = QFileInfo(*path).fileName();
    } else if (!name_.isEmpty()) {
      showName();
    }
  }

  void takeTypedName() {
    if (field_) name_ = field_->property("text").toString();
  }

  void selectName() {
    if (!saves_ || !field_) return;
    takeTypedName();
    const QString folder = panel_->property("currentFolder").toUrl().toLocalFile();
    if (name_.trimmed().isEmpty() || folder.isEmpty()) return;
    showName();
    // An absolute path typed in stands for itself.
    const QUrl file = QUrl::fromLocalFile(QDir(folder).filePath(name_));
    if (panel_->property("selectedFile").toUrl() != file) panel_->setProperty("selectedFile", file);
  }

  // Return in the name field does what the panel's Save button does.
  void acceptName() {
    if (!saves_) return;
    selectName();
    if (QObject* button = acceptButton()) QMetaObject::invokeMethod(button, "clicked");
  }

 private:
  void showName() {
    if (field_ && field_->property("text").toString() != name_) {
      field_->setProperty("text", name_);
    }
  }

  // The panel's accept button, labelled as the dialog says ("Save"): a click on it runs the
  // panel's own checks (a folder is entered, an existing file is asked about).
  QObject* acceptButton() const {
    QObject* box = descendant(panel_, "QQuickDialogButtonBox");
    if (!box) return nullptr;
    for (QObject* child : box->findChildren<QObject*>()) {
      if (child->inherits("QQuickAbstractButton") && child->property("text").toString() == label_) {
        return child;
      }
    }
    return nullptr;
  }

  QObject* panel_;
  QPointer<QObject> field_;
  bool saves_ = false;
  QString name_;
  QString label_;
};

// Qt's own panel behind a FileDialog once shown: a child of the dialog's window, open, with the
// dialog's title. Null for a desktop's chooser.
QObject* panelOf(QObject* fileDialog) {
  auto* window = fileDialog->property("parentWindow").value<QWindow*>();
  if (!window) return nullptr;
  const QString title = fileDialog->property("title").toString();
  for (QObject* child : window->findChildren<QObject*>(Qt::FindDirectChildrenOnly)) {
    if (child->inherits("QQuickFileDialogImpl") && child->property("visible").toBool() &&
        child->property("title").toString() == title) {
      return child;
    }
  }
  return nullptr;
}

}  // namespace

void tend(QObject* fileDialog, bool save, const QString& suggestedName) {
  if (!fileDialog) return;
  QObject* panel = panelOf(fileDialog);
  if (!panel) return;  // the desktop's own chooser
  panel->setProperty("z", kOnTop);
  auto* mender = panel->findChild<Mender*>(QString(), Qt::FindDirectChildrenOnly);
  if (!mender) {
    QObject* nameField = panel->findChild<QObject*>(QStringLiteral("fileNameTextField"));
    if (!nameField) return;
    mender = new Mender(panel, nameField);
  }
  mender->start(save, suggestedName, fileDialog->property("acceptLabel").toString());
}

}  // namespace ruvo::QuickFilePanel

#include "QuickFilePanel.moc"
