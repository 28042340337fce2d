#pragma once

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>

namespace ruvo::platform {
class Clock;
}

namespace ruvo {

class Contact;
class Messenger;
class ModelWatcher;
class SaveWatcher;

// The one-to-one chat screen around its messages: the header's title and subtitle, the
// verification button, the contact menu (rename, disappearing messages, block or unblock,
// delete), the one error alert, the reference time of the time stamps, and marking the chat
// read while the app is active. The contact is looked up by id at every read and action; a
// deleted one reads as gone. Main thread only.
class ChatViewModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString contactId READ contactId WRITE setContactId NOTIFY contactIdChanged)
  Q_PROPERTY(bool exists READ exists NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
  // Invited or expired: the invitation panel stands in for the messages and the composer.
  Q_PROPERTY(bool showsInvitationPanel READ showsInvitationPanel NOTIFY changed)
  Q_PROPERTY(bool canSend READ canSend NOTIFY changed)
  // The verification button and the menu's "Verify Security Code…" need a safety code.
  Q_PROPERTY(bool hasSafetyCode READ hasSafetyCode NOTIFY changed)
  Q_PROPERTY(bool verified READ verified NOTIFY changed)
  Q_PROPERTY(QString verifyText READ verifyText NOTIFY changed)
  Q_PROPERTY(QString verifySymbol READ verifySymbol NOTIFY changed)
  Q_PROPERTY(QString verifyHelp READ verifyHelp NOTIFY changed)
  Q_PROPERTY(bool blocked READ blocked NOTIFY changed)
  Q_PROPERTY(QString blockText READ blockText NOTIFY changed)
  Q_PROPERTY(QString blockSymbol READ blockSymbol NOTIFY changed)
  // The disappearing-message choices' labels in menu order, the chosen one's index (-1 when the
  // contact's timer is none of them) and whether the submenu can be used.
  Q_PROPERTY(QStringList timerLabels READ timerLabels CONSTANT)
  Q_PROPERTY(int selectedTimer READ selectedTimer NOTIFY changed)
  Q_PROPERTY(bool timerMenuEnabled READ canSend NOTIFY changed)
  Q_PROPERTY(QString deleteConfirmation READ deleteConfirmation NOTIFY changed)
  // The error alert is shown while `error` is not empty.
  Q_PROPERTY(QString error READ error NOTIFY errorChanged)
  Q_PROPERTY(QString errorTitle READ errorTitle NOTIFY errorChanged)
  // The reference time handed to the bubbles: set when the screen is made and by `refreshNow`.
  Q_PROPERTY(QDateTime now READ now NOTIFY nowChanged)

 public:
  // Takes the messenger and clock of the app's context.
  explicit ChatViewModel(QObject* parent = nullptr);
  // Takes the messenger (may be null: nothing to show) and the clock, which outlive the model.
  ChatViewModel(Messenger* messenger, platform::Clock& clock, QObject* parent = nullptr);
  ~ChatViewModel() override;

  const QString& contactId() const noexcept { return contactId_; }
  void setContactId(const QString& id);
  bool exists() const noexcept { return shown_.exists; }
  const QString& title() const noexcept { return shown_.name; }
  QString subtitle() const;
  bool showsInvitationPanel() const noexcept;
  bool canSend() const noexcept { return shown_.canSend; }
  bool hasSafetyCode() const noexcept { return shown_.hasSafetyCode; }
  bool verified() const noexcept { return shown_.verified; }
  QString verifyText() const;
  QString verifySymbol() const;
  QString verifyHelp() const;
  bool blocked() const noexcept;
  QString blockText() const;
  QString blockSymbol() const;
  QStringList timerLabels() const;
  int selectedTimer() const;
  QString deleteConfirmation() const;
  const QString& error() const noexcept { return error_; }
  const QString& errorTitle() const noexcept { return errorTitle_; }
  const QDateTime& now() const noexcept { return now_; }

  // Takes the rename field's text; stores it as typed unless it is empty.
  Q_INVOKABLE void rename(const QString& name);
  // Takes a choice's index; sets that disappearing-message timer (0: off). A failure shows the
  // alert "Couldn't change disappearing messages" and leaves the timer as it was.
  Q_INVOKABLE void chooseTimer(int index);
  // Takes nothing; unblocks a blocked contact, else blocks it (saved, failures ignored) and
  // stops listening for it.
  Q_INVOKABLE void toggleBlock();
  // Takes nothing; ends the chat: messages and keys are erased and the contact is told.
  Q_INVOKABLE void deleteChat();
  // Takes the text of a failed send; shows it in the alert (titled "Couldn't send" unless an
  // alert with another title is shown: its text is replaced).
  Q_INVOKABLE void showSendError(const QString& text);
  // Takes nothing; closes the alert and gives it back its title "Couldn't send".
  Q_INVOKABLE void dismissError();
  // Takes nothing; takes the clock's time as the reference time (the date may have jumped).
  Q_INVOKABLE void refreshNow();
  // Takes whether the app is the active one; a chat shown while the app becomes active is
  // marked read then. Follows the application's state by itself; tests set it.
  void setApplicationActive(bool active);

 signals:
  void contactIdChanged();
  void changed();
  void errorChanged();
  void nowChanged();
  // The number of messages changed while shown: the list shows the newest one, at once when it
  // is the user's own, else while the user has not scrolled away from it.
  void scrollToNewest(bool ownMessage);

 private:
  struct Shown {
    bool exists = false;
    QString name;
    int state = -1;
    bool canSend = false;
    bool hasSafetyCode = false;
    bool verified = false;
    std::optional<std::int64_t> timer;
    std::size_t messages = 0;
    bool hasLastMessage = false;
    bool operator==(const Shown&) const = default;
  };

  std::shared_ptr<Contact> lookUp() const;
  void refresh();
  void markRead();
  void setError(const QString& title, const QString& text);

  QPointer<Messenger> messenger_;
  platform::Clock* clock_;
  std::unique_ptr<SaveWatcher> saves_;
  std::unique_ptr<ModelWatcher> watcher_;
  QString contactId_;
  Shown shown_;
  QString error_;
  QString errorTitle_;
  QDateTime now_;
  bool active_ = false;
};

}  // namespace ruvo
