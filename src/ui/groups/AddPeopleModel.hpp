#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>

#include "ui/groups/ContactChoiceModel.hpp"

namespace ruvo {

class Messenger;

// The add-people sheet of a group's creator: the connected contacts neither invited nor in the
// group yet, at most `spaceLeft` of them ticked (the room the information sheet saw when it made
// this sheet), and "Invite". Ticks of contacts that leave the list are dropped, and "Invite" is
// enabled only while a ticked contact is still listed, so the sheet never closes having invited
// nobody. A successful invitation asks the sheet to close; a failure shows its text. Main thread
// only.
class AddPeopleModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString groupId READ groupId WRITE setGroupId NOTIFY groupIdChanged)
  // Set once by the information sheet as it makes this sheet.
  Q_PROPERTY(int spaceLeft READ spaceLeft WRITE setSpaceLeft NOTIFY spaceLeftChanged)
  Q_PROPERTY(QString title READ title NOTIFY groupIdChanged)
  Q_PROPERTY(QString roomText READ roomText NOTIFY spaceLeftChanged)
  Q_PROPERTY(bool showsEmptyText READ showsEmptyText NOTIFY choiceChanged)
  Q_PROPERTY(QString emptyText READ emptyText CONSTANT)
  Q_PROPERTY(bool inviteEnabled READ inviteEnabled NOTIFY choiceChanged)
  Q_PROPERTY(QString error READ error NOTIFY errorChanged)
  Q_PROPERTY(ruvo::ContactChoiceModel* contacts READ contacts CONSTANT)

 public:
  // Takes the messenger of the app's context.
  explicit AddPeopleModel(QObject* parent = nullptr);
  // Takes the messenger (may be null: nobody to invite), which outlives the sheet.
  explicit AddPeopleModel(Messenger* messenger, QObject* parent = nullptr);

  const QString& groupId() const noexcept { return groupId_; }
  void setGroupId(const QString& id);
  int spaceLeft() const noexcept { return spaceLeft_; }
  void setSpaceLeft(int spaceLeft);
  QString title() const;
  QString roomText() const;
  bool showsEmptyText() const { return contacts_->count() == 0; }
  static QString emptyText();
  bool inviteEnabled() const;
  const QString& error() const noexcept { return error_; }
  ContactChoiceModel* contacts() const noexcept { return contacts_; }

  // "Invite": invites the ticked contacts still listed, in list order.
  Q_INVOKABLE void invite();

 signals:
  void groupIdChanged();
  void spaceLeftChanged();
  void choiceChanged();
  void errorChanged();
  // The invitations went out: the sheet is to close.
  void closeRequested();

 private:
  QPointer<Messenger> messenger_;
  QString groupId_;
  int spaceLeft_ = 0;
  QString error_;
  ContactChoiceModel* contacts_;
};

}  // namespace ruvo
