#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include "ui/common/Router.hpp"

namespace ruvo {

class AppLock;

// The settings window: whether it shows the locked notice or its tabs, and which tab, held by
// the router so that the window reopens where it was and other screens can choose the tab
// before they ask for the window. Leaving the tabs (a lock) drops what the tabs held; the
// window discards their views. Main thread only.
class SettingsModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool locked READ locked NOTIFY lockedChanged)
  Q_PROPERTY(ruvo::Router::SettingsTab tab READ tab WRITE setTab NOTIFY tabChanged)
  // The tab's position in the tab bar (the tabs' order is the enum's).
  Q_PROPERTY(int tabIndex READ tabIndex WRITE setTabIndex NOTIFY tabChanged)
  Q_PROPERTY(QString lockedTitle READ lockedTitle CONSTANT)
  Q_PROPERTY(QString lockedLine READ lockedLine CONSTANT)

 public:
  // Takes the lock and router of the current context.
  explicit SettingsModel(QObject* parent = nullptr);
  // Takes the lock and the router, which must outlive the model.
  SettingsModel(AppLock& lock, Router& router, QObject* parent = nullptr);

  bool locked() const;
  Router::SettingsTab tab() const;
  void setTab(Router::SettingsTab tab);
  int tabIndex() const { return static_cast<int>(tab()); }
  // Takes a position in the tab bar; positions outside it change nothing.
  void setTabIndex(int index);
  static QString lockedTitle();
  static QString lockedLine();
  // The room the desktop's frame takes above a window (its title bar), kept on the screen.
  static constexpr int frameAllowance = 40;
  // Takes the owning window's geometry, the settings window's size and the screen's available
  // area; returns where the settings window opens: centred over its owner, moved as little as
  // needed to be whole on the screen with its frame (its top left corner first when the screen
  // is too small). An empty owner centres it on the screen.
  Q_INVOKABLE static QPointF placement(const QRectF& owner, const QSizeF& size,
                                       const QRectF& available);

 signals:
  void lockedChanged();
  void tabChanged();

 private:
  QPointer<AppLock> lock_;
  QPointer<Router> router_;
};

}  // namespace ruvo
