#pragma once

#include <QFileInfo>
#include <QObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QTest>
#include <QUrl>
#include <QWindow>
#include <deque>
#include <stdexcept>

#include "ui/window/AppHarness.hpp"

namespace ruvo::test {

// Qt's own file panel (the one a bare X server gets) driven as a user drives it: its list
// entries, name field and buttons are found under the dialog host's FileDialog and clicked with
// the mouse where they are drawn.
class FilePanelDriver {
 public:
  FilePanelDriver(AppHarness& app, QObject* fileDialog) : app_(app), dialog_(fileDialog) {
    if (!dialog_) throw std::runtime_error("no file panel");
  }

  bool isOpen() const { return dialog_->property("visible").toBool(); }
  void waitOpen() {
    app_.waitUntil([&] { return isOpen() && find(QStringLiteral("fileDialogListView")); },
                   "the file panel opens");
  }
  void waitClosed() {
    app_.waitUntil([&] { return !isOpen(); }, "the file panel closes");
  }

  // The folder it shows, as a local path.
  QString folder() const { return dialog_->property("currentFolder").toUrl().toLocalFile(); }
  QQuickItem* nameField() const { return find(QStringLiteral("fileNameTextField")); }

  // Takes a file or folder name; returns its entry in the list, or null.
  QQuickItem* entry(const QString& name) const {
    for (QQuickItem* item : items()) {
      if (!item->objectName().startsWith(QStringLiteral("fileDialogDelegate"))) continue;
      if (QFileInfo(item->property("file").toUrl().toLocalFile()).fileName() == name) return item;
    }
    return nullptr;
  }
  // Takes a button's text ("Save", "Cancel"); returns that button of the panel, or null.
  QQuickItem* button(const QString& text) const {
    for (QQuickItem* item : items()) {
      if (item->inherits("QQuickAbstractButton") && item->isVisible() &&
          item->property("text").toString() == text) {
        return item;
      }
    }
    return nullptr;
  }

  void click(QQuickItem* item, bool twice = false) {
    if (!item) throw std::runtime_error("nothing to click in the file panel");
    app_.settle(*item->window());
    const QPoint centre =
        item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    if (twice) {
      QTest::mouseDClick(item->window(), Qt::LeftButton, Qt::NoModifier, centre);
    } else {
      QTest::mouseClick(item->window(), Qt::LeftButton, Qt::NoModifier, centre);
    }
  }
  // Takes an entry's name; double-clicks it (a folder opens).
  void open(const QString& name) {
    app_.waitUntil([&] { return entry(name) != nullptr; }, "the entry " + name.toStdString());
    click(entry(name), true);
  }
  // Takes a text; selects what the name field holds and types the text over it.
  void typeName(const QString& text) {
    QQuickItem* field = nameField();
    if (!field) throw std::runtime_error("no name field");
    click(field);
    QTest::keyClick(field->window(), Qt::Key_A, Qt::ControlModifier);
    for (const QChar character : text) {
      QTest::sendKeyEvent(QTest::Click, field->window(), Qt::Key_unknown, QString(character),
                          Qt::NoModifier);
    }
  }

 private:
  QQuickItem* find(const QString& name) const {
    for (QQuickItem* item : items()) {
      if (item->objectName() == name) return item;
    }
    return nullptr;
  }
  // Every item drawn in the panel: its popup's visual tree (list entries have no QObject parent).
  QList<QQuickItem*> items() const {
    // Qt parents its panel to the dialog's window once shown.
    QObject* panel = nullptr;
    auto* window = dialog_->property("parentWindow").value<QWindow*>();
    if (!window) return {};
    for (QObject* child : window->findChildren<QObject*>(Qt::FindDirectChildrenOnly)) {
      if (child->inherits("QQuickFileDialogImpl") && child->property("visible").toBool() &&
          child->property("title") == dialog_->property("title")) {
        panel = child;
      }
    }
    if (!panel) return {};
    auto* root = panel->property("contentItem").value<QQuickItem*>();
    while (root && root->parentItem() && !root->parentItem()->inherits("QQuickOverlay")) {
      root = root->parentItem();
    }
    QList<QQuickItem*> found;
    std::deque<QQuickItem*> queue;
    if (root) queue.push_back(root);
    while (!queue.empty()) {
      QQuickItem* item = queue.front();
      queue.pop_front();
      found << item;
      for (QQuickItem* child : item->childItems()) queue.push_back(child);
    }
    return found;
  }

  AppHarness& app_;
  QObject* dialog_;
};

}  // namespace ruvo::test
