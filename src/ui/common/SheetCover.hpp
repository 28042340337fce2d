#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAccessible>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <vector>

namespace ruvo {

// Keeps what an open sheet covers away from screen readers. While a modal popup of the window
// (sheet, alert, file panel) is open, every other item of the window is left out of the
// accessibility tree; what the popup on top holds stays in it, and all is given back when the
// last one closes. Qt Quick leaves covered controls reachable: a modal popup changes nothing for
// them, and an ignored container still exposes its children, so each item is marked on its own.
// One per window, in its QML.
class SheetCover : public QObject, public QAccessible::ActivationObserver {
  Q_OBJECT
  QML_ELEMENT
  // The window whose popups cover it.
  Q_PROPERTY(QQuickWindow* target READ target WRITE setTarget NOTIFY targetChanged)
  // Whether a modal popup is open and the rest of the window is left out.
  Q_PROPERTY(bool covering READ covering NOTIFY coveringChanged)

 public:
  explicit SheetCover(QObject* parent = nullptr);
  ~SheetCover() override;

  QQuickWindow* target() const { return window_; }
  void setTarget(QQuickWindow* window);
  bool covering() const { return covering_; }

 signals:
  void targetChanged();
  void coveringChanged();

 private:
  void accessibilityActiveChanged(bool active) override;
  // Takes whether to mark the items again though the popup on top is the same (items made or
  // given accessible roles since); finds the popup on top and marks the window by it.
  void refresh(bool again);
  QQuickItem* topModalPopup() const;
  void leaveOut(QQuickItem* item, const QQuickItem* top);
  // Takes an item (null: the whole window); unmarks what this cover marked within it.
  void giveBack(const QQuickItem* within);

  QPointer<QQuickWindow> window_;
  // The popup on top when last marked; it may be gone since, with its view, while still open.
  QPointer<QQuickItem> top_;
  bool covering_ = false;
  QMetaObject::Connection frames_;
  // The attached accessibility objects this cover marked ignored, to unmark them later.
  std::vector<QPointer<QObject>> ignored_;
};

}  // namespace ruvo
