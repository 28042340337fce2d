#pragma once

// Finding the app's items the way a user sees them, for the probes that drive the app.

#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <deque>

namespace ruvo::bench {

// Takes a window and an objectName; returns the first visible item of that name whose ancestors
// are all visible (breadth first), or null.
inline QQuickItem* shownItem(QQuickWindow* window, const QString& name) {
  std::deque<QQuickItem*> queue{window->contentItem()};
  while (!queue.empty()) {
    QQuickItem* item = queue.front();
    queue.pop_front();
    if (!item->isVisible()) continue;
    if (item->objectName() == name) return item;
    for (QQuickItem* child : item->childItems()) queue.push_back(child);
  }
  return nullptr;
}

}  // namespace ruvo::bench
