#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <memory>
#include <optional>

#include "protocol/GroupMember.hpp"
#include "ui/groups/GroupMemberListModel.hpp"
#include "ui/groups/InvitedContactListModel.hpp"

namespace ruvo {

class ChatGroup;
class Messenger;
class SaveWatcher;

// The group information sheet: who is in the group (with each member's safety code), who was
// invited and has not answered (shown to the group's creator), blocking and removing members,
// and whether there is room to add people. The group is looked up by id at every read and
// action; the sheet follows the store's saves. A group session or roster that does not open
// shows as nobody. Main thread only.
class GroupInfoModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString groupId READ groupId WRITE setGroupId NOTIFY groupIdChanged)
  Q_PROPERTY(bool exists READ exists NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString summary READ summary NOTIFY changed)
  // The invited rows are shown to the creator.
  Q_PROPERTY(bool isCreator READ isCreator NOTIFY changed)
  // "Remove from Group" and "Add People…" are offered (the creator, while the group can send).
  Q_PROPERTY(bool canManage READ canManage NOTIFY changed)
  Q_PROPERTY(int spaceLeft READ spaceLeft NOTIFY changed)
  Q_PROPERTY(bool addEnabled READ addEnabled NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY errorChanged)
  // The code alert: shown until closed, for the member chosen when it opened.
  Q_PROPERTY(bool codeShown READ codeShown NOTIFY codeChanged)
  Q_PROPERTY(QString codeTitle READ codeTitle NOTIFY codeChanged)
  Q_PROPERTY(QString codeText READ codeText NOTIFY codeChanged)
  Q_PROPERTY(ruvo::GroupMemberListModel* members READ members CONSTANT)
  Q_PROPERTY(ruvo::InvitedContactListModel* invited READ invited CONSTANT)

 public:
  // Takes the messenger of the app's context.
  explicit GroupInfoModel(QObject* parent = nullptr);
  // Takes the messenger (may be null: nothing to show), which outlives the sheet.
  explicit GroupInfoModel(Messenger* messenger, QObject* parent = nullptr);
  ~GroupInfoModel() override;

  const QString& groupId() const noexcept { return groupId_; }
  void setGroupId(const QString& id);
  bool exists() const noexcept { return shown_.exists; }
  const QString& title() const noexcept { return shown_.title; }
  QString summary() const;
  bool isCreator() const noexcept { return shown_.isCreator; }
  bool canManage() const noexcept { return shown_.canManage; }
  int spaceLeft() const noexcept { return shown_.spaceLeft; }
  bool addEnabled() const noexcept { return shown_.canManage && shown_.spaceLeft >= 1; }
  const QString& error() const noexcept { return error_; }
  bool codeShown() const noexcept { return code_.has_value(); }
  QString codeTitle() const;
  QString codeText() const;
  GroupMemberListModel* members() const noexcept { return members_; }
  InvitedContactListModel* invited() const noexcept { return invited_; }

  // Takes a member's id as the lists write ids; opens the code alert for that member.
  Q_INVOKABLE void showCode(const QString& memberId);
  // The code alert's "Done".
  Q_INVOKABLE void closeCode();
  Q_INVOKABLE void block(const QString& memberId);
  Q_INVOKABLE void unblock(const QString& memberId);
  // Removes the member at once; a refusal or failure shows its text.
  Q_INVOKABLE void remove(const QString& memberId);
  // Takes nothing; reads the group again now (the saves' notices come on a later turn).
  Q_INVOKABLE void refresh();

 signals:
  void groupIdChanged();
  void changed();
  void errorChanged();
  void codeChanged();

 private:
  struct Shown {
    bool exists = false;
    QString title;
    int memberCount = 0;
    bool isCreator = false;
    bool canManage = false;
    int spaceLeft = 0;
    bool operator==(const Shown&) const = default;
  };
  struct Code {
    GroupMember member;
    QUuid group;
  };

  std::shared_ptr<ChatGroup> lookUp() const;

  QPointer<Messenger> messenger_;
  QString groupId_;
  Shown shown_;
  QString error_;
  std::optional<Code> code_;
  GroupMemberListModel* members_;
  InvitedContactListModel* invited_;
  std::unique_ptr<SaveWatcher> saves_;
};

}  // namespace ruvo
