#pragma once

#include <QtQml/qqmlregistration.h>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUuid>

class QQmlEngine;
class QJSEngine;

namespace ruvo {

// Errors that belong to a group's chat but arose before it was shown: a group was made and saved
// but an invitation failed, so its sheet closed and the new group was selected; the group chat
// takes its error from here when it is made for that group (and on `posted`, when it is already
// shown) and shows it as its own. One per process. Main thread only.
class PendingGroupErrors : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  // The process's one instance.
  static PendingGroupErrors& shared();
  // For the QML engine: returns the shared instance, owned by C++.
  static PendingGroupErrors* create(QQmlEngine* engine, QJSEngine* script);

  // Takes a group's id and an error text; keeps the text for the group's chat (a later one
  // replaces it).
  void post(const QUuid& group, const QString& text);
  // Takes a group's id as the router writes ids; returns its kept text and forgets it; empty
  // when there is none.
  Q_INVOKABLE QString take(const QString& groupId);
  // Takes a group's id; returns its kept text without taking it.
  QString peek(const QUuid& group) const { return errors_.value(group); }

 signals:
  void posted(const QString& groupId);

 private:
  PendingGroupErrors() = default;
  QHash<QUuid, QString> errors_;
};

}  // namespace ruvo
