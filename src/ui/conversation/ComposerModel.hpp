#pragma once

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <memory>

#include "ui/conversation/PickedFileQueue.hpp"

class QMimeData;

namespace ruvo {

class Contact;
class Messenger;
class ModelWatcher;
class SaveWatcher;

// The chat's composer and file intake: the text field's placeholder by the contact's state,
// what is enabled, sending the draft (put back exactly as typed when sending fails), sending
// picked, dropped and pasted files, and the drop highlight. Failures come out as `failed` with
// the text the chat's alert shows. The contact is looked up by id at every action. Main thread
// only.
class ComposerModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString contactId READ contactId WRITE setContactId NOTIFY contactIdChanged)
  Q_PROPERTY(QString placeholder READ placeholder NOTIFY changed)
  // The attach button, the text field and drops.
  Q_PROPERTY(bool enabled READ canSend NOTIFY changed)
  Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
  Q_PROPERTY(bool sendEnabled READ sendEnabled NOTIFY sendEnabledChanged)
  Q_PROPERTY(QString attachHelp READ attachHelp CONSTANT)
  // A drag with files hovers over the chat; the highlight also needs a chat that can send.
  Q_PROPERTY(bool dropTargeted READ dropTargeted WRITE setDropTargeted NOTIFY dropChanged)
  Q_PROPERTY(bool dropHighlight READ dropHighlight NOTIFY dropChanged)
  // The screen is really shown (bound to its visibility): a screen on its way out takes no
  // file failure, which then waits for the chat's next screen.
  Q_PROPERTY(bool onScreen READ onScreen WRITE setOnScreen NOTIFY onScreenChanged)

 public:
  // Takes the messenger of the app's context.
  explicit ComposerModel(QObject* parent = nullptr);
  // Takes the messenger (may be null: nothing can be sent), which outlives the composer.
  explicit ComposerModel(Messenger* messenger, QObject* parent = nullptr);
  ~ComposerModel() override;

  const QString& contactId() const noexcept { return contactId_; }
  void setContactId(const QString& id);
  const QString& placeholder() const noexcept { return placeholder_; }
  bool canSend() const noexcept { return canSend_; }
  const QString& draft() const noexcept { return draft_; }
  void setDraft(const QString& draft);
  bool sendEnabled() const;
  static QString attachHelp();
  bool dropTargeted() const noexcept { return dropTargeted_; }
  void setDropTargeted(bool targeted);
  bool dropHighlight() const noexcept { return dropTargeted_ && canSend_; }
  bool onScreen() const noexcept { return onScreen_; }
  void setOnScreen(bool onScreen);

  // Takes nothing; sends the draft and clears it; when sending throws, the draft comes back as
  // it was typed and `failed` tells why. A blank draft is cleared and nothing goes out.
  Q_INVOKABLE void send();
  // Takes file URLs (picked or dropped); sends each local file to this chat, in order, once a
  // worker has read it (up to 25 MB: reading them here would stall the window), also when this
  // screen has gone by then. A file that fails is told as "<name>: <why>" (the last failure
  // wins) by this chat's composer while on screen, now or when the chat is next shown; the others are still sent.
  Q_INVOKABLE void sendFiles(const QList<QUrl>& urls);
  // Whether picked files are still being read (each one is attached when its reading ends).
  static bool isReadingFiles() noexcept { return PickedFileQueue::shared().isReading(); }
  // Takes dropped URLs; sends them when the chat can send and at least one is a local file.
  // Returns whether the drop was taken.
  Q_INVOKABLE bool drop(const QList<QUrl>& urls);
  // Takes nothing; takes over a paste of the clipboard when it holds files or an image and
  // returns true; returns false for anything else (the text field pastes it as usual).
  Q_INVOKABLE bool paste();
  // As `paste`, for given clipboard contents.
  bool pasteData(const QMimeData& data);

 signals:
  void contactIdChanged();
  void changed();
  void draftChanged();
  void sendEnabledChanged();
  void dropChanged();
  void onScreenChanged();
  // Sending failed; the text is what the alert "Couldn't send" shows.
  void failed(const QString& text);

 private:
  std::shared_ptr<Contact> lookUp() const;
  void refresh();
  // Takes nothing; tells the failure of a file kept for this chat, if any, while on screen.
  void takeFileFailure();
  // As `takeFileFailure`, on a later turn: the screen may still be being made, its handlers
  // unconnected.
  void takeFileFailureLater();

  QPointer<Messenger> messenger_;
  std::unique_ptr<SaveWatcher> saves_;
  std::unique_ptr<ModelWatcher> watcher_;
  QString contactId_;
  QString placeholder_;
  bool canSend_ = false;
  QString draft_;
  bool dropTargeted_ = false;
  bool onScreen_ = false;
};

}  // namespace ruvo
