#include "ui/common/SheetCover.hpp"

namespace ruvo {

namespace {

// The item's attached accessibility object (the type is Qt's private one), or null when it has
// none: an item without one is not in the tree by itself.
QObject* accessibleOf(QQuickItem* item) {
  for (QObject* child : item->children()) {
    if (child->inherits("QQuickAccessibleAttached")) return child;
  }
  return nullptr;
}

bool isWithin(const QQuickItem* item, const QQuickItem* ancestor) {
  for (; item; item = item->parentItem()) {
    if (item == ancestor) return true;
  }
  return false;
}

}  // namespace

SheetCover::SheetCover(QObject* parent) : QObject(parent) {
  QAccessible::installActivationObserver(this);
}

SheetCover::~SheetCover() {
  QAccessible::removeActivationObserver(this);
  giveBack(nullptr);
}

void SheetCover::setTarget(QQuickWindow* window) {
  if (window == window_) return;
  disconnect(frames_);
  giveBack(nullptr);
  top_ = nullptr;
  window_ = window;
  // Popups open and close, and list rows come and go, by frames: each frame checks the window.
  if (window_) {
    frames_ = connect(window_, &QQuickWindow::afterAnimating, this, [this] { refresh(false); });
  }
  emit targetChanged();
  refresh(true);
}

void SheetCover::accessibilityActiveChanged(bool active) {
  // Items take their roles when a screen reader starts, each in its own observer: mark them after.
  if (active)
    QMetaObject::invokeMethod(
        this, [this] { refresh(true); }, Qt::QueuedConnection);
}

QQuickItem* SheetCover::topModalPopup() const {
  if (!window_) return nullptr;
  QQuickItem* top = nullptr;
  for (QQuickItem* layer : window_->contentItem()->childItems()) {
    if (!layer->inherits("QQuickOverlay")) continue;
    for (QQuickItem* item : layer->childItems()) {
      // A popup's item belongs to its popup, which says whether it is modal.
      if (!item->inherits("QQuickPopupItem") || !item->isVisible() || !item->parent()) continue;
      if (!item->parent()->property("modal").toBool()) continue;
      if (!top || item->z() >= top->z()) top = item;
    }
  }
  return top;
}

void SheetCover::refresh(bool again) {
  QQuickItem* top = topModalPopup();
  const bool changed = top != top_ || (top != nullptr) != covering_;
  if (!changed && !(top && (again || QAccessible::isActive()))) return;
  top_ = top;
  if (!top) {
    giveBack(nullptr);
  } else {
    // What the popup on top holds is for the reader, also when an earlier popup hid it.
    giveBack(top);
    leaveOut(window_->contentItem(), top);
  }
  if (covering_ != (top != nullptr)) {
    covering_ = top != nullptr;
    emit coveringChanged();
  }
}

void SheetCover::leaveOut(QQuickItem* item, const QQuickItem* top) {
  if (item == top) return;
  if (QObject* accessible = accessibleOf(item)) {
    if (!accessible->property("ignored").toBool()) {
      accessible->setProperty("ignored", true);
      ignored_.emplace_back(accessible);
    }
  }
  for (QQuickItem* child : item->childItems()) leaveOut(child, top);
}

void SheetCover::giveBack(const QQuickItem* within) {
  std::erase_if(ignored_, [within](const QPointer<QObject>& accessible) {
    if (!accessible) return true;
    if (within && !isWithin(qobject_cast<QQuickItem*>(accessible->parent()), within)) {
      return false;
    }
    accessible->setProperty("ignored", false);
    return true;
  });
}

}  // namespace ruvo
