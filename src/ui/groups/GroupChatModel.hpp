#pragma once

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <cstdint>
#include <memory>
#include <optional>

#include "ui/conversation/PickedFileQueue.hpp"

namespace ruvo::platform {
class Clock;
}

namespace ruvo {

class ChatGroup;
class Messenger;
class ModelWatcher;
class Router;
class SaveWatcher;

// The group chat screen around its messages: the header's title and subtitle by the group's
// state, what the "Group" menu offers (rename and timer to the maker of a group that can send,
// leave while active or joining, delete always), the composer's placeholder, draft and send, the
// files picked to attach, the leave and delete confirmations, the one error alert and the
// reference time of the time stamps. The group is looked up by id at every read and action; once
// it is gone the router selects nothing. Main thread only.
class GroupChatModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString groupId READ groupId WRITE setGroupId NOTIFY groupIdChanged)
  Q_PROPERTY(bool exists READ exists NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
  // Invited: the invitation panel stands in for the messages and the composer.
  Q_PROPERTY(bool showsInvitationPanel READ showsInvitationPanel NOTIFY changed)
  Q_PROPERTY(bool canSend READ canSend NOTIFY changed)
  // "Members" needs a session that opens.
  Q_PROPERTY(bool membersEnabled READ membersEnabled NOTIFY changed)
  // "Rename…" and the disappearing-message choices.
  Q_PROPERTY(bool canManage READ canManage NOTIFY changed)
  Q_PROPERTY(bool canLeave READ canLeave NOTIFY changed)
  // The timer menu's entries: the six choices, and a timer that is none of them in its place.
  Q_PROPERTY(QStringList timerLabels READ timerLabels NOTIFY changed)
  // The chosen timer's index: the entry equal to the group's timer.
  Q_PROPERTY(int selectedTimer READ selectedTimer NOTIFY changed)
  Q_PROPERTY(QString placeholder READ placeholder NOTIFY changed)
  Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
  Q_PROPERTY(bool sendEnabled READ sendEnabled NOTIFY sendEnabledChanged)
  Q_PROPERTY(QString leaveTitle READ leaveTitle NOTIFY changed)
  Q_PROPERTY(QString leaveMessage READ leaveMessage NOTIFY changed)
  Q_PROPERTY(QString deleteTitle READ deleteTitle NOTIFY changed)
  Q_PROPERTY(QString deleteMessage READ deleteMessage CONSTANT)
  // The alert "Couldn't do that" is shown while `error` is not empty.
  Q_PROPERTY(QString error READ error NOTIFY errorChanged)
  // The reference time handed to the rows: set when the screen is made and by `refreshNow`.
  Q_PROPERTY(QDateTime now READ now NOTIFY nowChanged)
  // The screen is really shown (bound to its visibility): a screen on its way out takes no
  // file failure, which then waits for the group's next screen.
  Q_PROPERTY(bool onScreen READ onScreen WRITE setOnScreen NOTIFY onScreenChanged)

 public:
  // Takes the messenger, router and clock of the app's context.
  explicit GroupChatModel(QObject* parent = nullptr);
  // Takes the messenger (may be null: nothing to show), the router and the clock, which outlive
  // the model.
  GroupChatModel(Messenger* messenger, Router& router, platform::Clock& clock,
                 QObject* parent = nullptr);
  ~GroupChatModel() override;

  const QString& groupId() const noexcept { return groupId_; }
  void setGroupId(const QString& id);
  bool onScreen() const noexcept { return onScreen_; }
  void setOnScreen(bool onScreen);
  bool exists() const noexcept { return shown_.exists; }
  const QString& title() const noexcept { return shown_.name; }
  QString subtitle() const;
  bool showsInvitationPanel() const noexcept;
  bool canSend() const noexcept { return shown_.canSend; }
  bool membersEnabled() const noexcept { return shown_.hasSession; }
  bool canManage() const noexcept { return shown_.isCreator && shown_.canSend; }
  bool canLeave() const noexcept;
  QStringList timerLabels() const;
  int selectedTimer() const;
  QString placeholder() const;
  const QString& draft() const noexcept { return draft_; }
  void setDraft(const QString& draft);
  bool sendEnabled() const;
  QString leaveTitle() const;
  QString leaveMessage() const;
  QString deleteTitle() const;
  static QString deleteMessage();
  const QString& error() const noexcept { return error_; }
  const QDateTime& now() const noexcept { return now_; }

  // Takes nothing; sends the draft and clears it; when sending throws, the draft comes back and
  // the alert tells why. A blank draft is cleared and nothing goes out.
  Q_INVOKABLE void send();
  // Takes the picked files' URLs; sends each local file to the group, in order, once a worker
  // has read it, also when this screen has gone by then. A file that fails is told as
  // "<name>: <why>" (the last failure wins) by this group's chat, now or when it is next shown;
  // the others are still sent.
  Q_INVOKABLE void attachFiles(const QList<QUrl>& urls);
  // Whether picked files are still being read.
  static bool isReadingFiles() noexcept { return PickedFileQueue::shared().isReading(); }
  // Takes the rename alert's text; renames the group for everyone. A failure shows the alert.
  Q_INVOKABLE void rename(const QString& name);
  // Takes an entry's index; sets that timer for the group ("Off": none). A failure shows the
  // alert; the group's own timer, chosen again, changes nothing.
  Q_INVOKABLE void chooseTimer(int index);
  // Takes nothing; leaves the group (the others are told).
  Q_INVOKABLE void leave();
  // Takes nothing; leaves the group and erases it from this computer; nothing is selected then.
  Q_INVOKABLE void deleteGroup();
  // Takes nothing; asks for the group's information sheet.
  Q_INVOKABLE void showMembers();
  // Takes nothing; closes the alert.
  Q_INVOKABLE void dismissError();
  // Takes nothing; takes the clock's time as the reference time (the date may have jumped).
  Q_INVOKABLE void refreshNow();

 signals:
  void groupIdChanged();
  void changed();
  void draftChanged();
  void sendEnabledChanged();
  void errorChanged();
  void nowChanged();
  void onScreenChanged();
  // The number of messages changed while shown: the list shows the newest one, at once when it
  // is the user's own, else while the user has not scrolled away from it.
  void scrollToNewest(bool ownMessage);

 private:
  struct Shown {
    bool exists = false;
    QString name;
    int state = -1;
    bool canSend = false;
    bool hasSession = false;
    bool isCreator = false;
    QString sizeText;
    std::optional<std::int64_t> timer;
    std::size_t messages = 0;
    bool operator==(const Shown&) const = default;
  };

  std::shared_ptr<ChatGroup> lookUp() const;
  void refresh();
  void markRead();
  void setError(const QString& text);
  // Shows the error kept for this group while it was made, if any.
  void takePendingError();
  // Shows the failure of a file kept for this group, if any, while on screen.
  void takeFileFailure();

  QPointer<Messenger> messenger_;
  QPointer<Router> router_;
  platform::Clock* clock_;
  std::unique_ptr<SaveWatcher> saves_;
  std::unique_ptr<ModelWatcher> watcher_;
  QString groupId_;
  Shown shown_;
  QString draft_;
  QString error_;
  QDateTime now_;
  bool onScreen_ = false;
};

}  // namespace ruvo
