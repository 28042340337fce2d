/*
 * Holds at most one error text per group in a hash until that group's chat takes it.
 */
#include "ui/groups/PendingGroupErrors.hpp"

#include <QJSEngine>

#include "ui/common/Router.hpp"

namespace ruvo {

PendingGroupErrors& PendingGroupErrors::shared() {
  static PendingGroupErrors instance;
  return instance;
}

PendingGroupErrors* PendingGroupErrors::create(QQmlEngine*, QJSEngine*) {
  PendingGroupErrors* instance = &shared();
  // The instance is a static object, so an engine that owned it would try to delete it.
  QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
  return instance;
}

void PendingGroupErrors::post(const QUuid& group, const QString& text) {
  // Stored before the signal goes out, so a slot that calls take() at once finds the text.
  errors_.insert(group, text);
  emit posted(idText(group));
}

QString PendingGroupErrors::take(const QString& groupId) {
  return errors_.take(QUuid::fromString(groupId));
}

}  // namespace ruvo
