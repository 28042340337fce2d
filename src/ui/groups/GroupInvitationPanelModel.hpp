#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

namespace ruvo {

class ChatGroup;
class Messenger;
class ModelWatcher;
class Router;
class SaveWatcher;

// The panel of a group the user is invited to: who invited them and who is in the group (names
// as the inviter sent them: plain text), the error of the last failed join, and the two answers.
// Joining changes nothing here (the chat shows its list once the group is joining); declining
// deletes the group and then selects nothing. The group is looked up by id at every read and
// action. Main thread only.
class GroupInvitationPanelModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString groupId READ groupId WRITE setGroupId NOTIFY groupIdChanged)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString invitationText READ invitationText NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY errorChanged)

 public:
  // Takes the messenger and router of the app's context.
  explicit GroupInvitationPanelModel(QObject* parent = nullptr);
  // Takes the messenger (may be null: nothing to show) and the router, which outlive the model.
  GroupInvitationPanelModel(Messenger* messenger, Router& router, QObject* parent = nullptr);
  ~GroupInvitationPanelModel() override;

  const QString& groupId() const noexcept { return groupId_; }
  void setGroupId(const QString& id);
  const QString& title() const noexcept { return title_; }
  const QString& invitationText() const noexcept { return invitationText_; }
  const QString& error() const noexcept { return error_; }

  // Takes nothing; answers yes. A failure shows its text and keeps the panel.
  Q_INVOKABLE void join();
  // Takes nothing; answers no: the inviter is told when it can be, the group is deleted and
  // nothing is selected any more. A group that is no longer an invitation is left alone.
  Q_INVOKABLE void decline();

 signals:
  void groupIdChanged();
  void changed();
  void errorChanged();

 private:
  std::shared_ptr<ChatGroup> lookUp() const;
  void refresh();

  QPointer<Messenger> messenger_;
  QPointer<Router> router_;
  std::unique_ptr<SaveWatcher> saves_;
  std::unique_ptr<ModelWatcher> watcher_;
  QString groupId_;
  QString title_;
  QString invitationText_;
  QString error_;
};

}  // namespace ruvo
