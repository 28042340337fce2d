#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>

#include "ui/groups/ContactChoiceModel.hpp"

namespace ruvo {

class Messenger;
class Router;

// The new-group sheet: a name, the connected contacts to tick (at most `maxOthers`, so that the
// group holds at most ten people with the user) and "Create Group". A group that is made is
// selected in the main window and the sheet asks to close; when it was saved but an invitation
// failed, it is made only once: the sheet closes all the same and the error waits for the group's
// chat (PendingGroupErrors). A failure before the group exists stays on the sheet. State starts
// afresh each time the sheet is made. Main thread only.
class NewGroupSheetModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
  Q_PROPERTY(QString error READ error NOTIFY errorChanged)
  Q_PROPERTY(QString noteText READ noteText CONSTANT)
  Q_PROPERTY(QString counterText READ counterText NOTIFY choiceChanged)
  Q_PROPERTY(bool canCreate READ canCreate NOTIFY canCreateChanged)
  // The list is empty: no contact is connected.
  Q_PROPERTY(bool showsEmptyText READ showsEmptyText NOTIFY choiceChanged)
  Q_PROPERTY(QString emptyText READ emptyText CONSTANT)
  Q_PROPERTY(ruvo::ContactChoiceModel* contacts READ contacts CONSTANT)

 public:
  // How many others the main window lets the user tick.
  static constexpr int maxOthers = 9;

  // Takes the messenger and the router of the app's context.
  explicit NewGroupSheetModel(QObject* parent = nullptr);
  // Takes the messenger (may be null: nothing to tick) and the router, which outlive the sheet.
  NewGroupSheetModel(Messenger* messenger, Router& router, QObject* parent = nullptr);

  const QString& name() const noexcept { return name_; }
  void setName(const QString& name);
  const QString& error() const noexcept { return error_; }
  static QString noteText();
  QString counterText() const;
  bool canCreate() const;
  bool showsEmptyText() const { return contacts_->count() == 0; }
  static QString emptyText();
  ContactChoiceModel* contacts() const noexcept { return contacts_; }

  // Takes a name as typed; returns true when it holds more than space separators and tabs
  // (line ends count as content here; the group's own check refuses them later).
  static bool hasNameContent(const QString& name);

  // "Create Group": makes the group with the ticked contacts in list order.
  Q_INVOKABLE void create();

 signals:
  void nameChanged();
  void errorChanged();
  void choiceChanged();
  void canCreateChanged();
  // The group exists and is selected: the sheet is to close.
  void closeRequested();

 private:
  void setError(const QString& error);

  QPointer<Messenger> messenger_;
  Router* router_;
  ContactChoiceModel* contacts_;
  QString name_;
  QString error_;
  bool canCreate_ = false;
  void updateCanCreate();
};

}  // namespace ruvo
