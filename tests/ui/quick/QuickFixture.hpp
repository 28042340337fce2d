#pragma once

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QObject>
#include <QQmlEngine>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariant>
#include <memory>

#include "app/RecoveryViewModel.hpp"
#include "app/Startup.hpp"
#include "backup/ui/BackupSession.hpp"
#include "messenger/MessengerTestSupport.hpp"
#include "platform/VirtualClock.hpp"
#include "store/AppLock.hpp"
#include "store/MemoryKeyring.hpp"
#include "store/VaultCore.hpp"
#include "ui/common/AppContext.hpp"
#include "ui/common/Router.hpp"
#include "ui/unit/AppTestSupport.hpp"

namespace ruvo::test {

// What the screens under test stand on: a vault over a memory keyring, the lock, the router, a
// messenger on the test rig (virtual clock, in-process relays) and the screens' context over
// them. Tests reach it from QML as the context property-free singleton `QuickFixture`.
class QuickFixture : public QObject {
  Q_OBJECT

 public:
  QuickFixture();
  ~QuickFixture() override;

  // Takes the engine of a test file; gives it the fixture as the global object "fixture".
  void attach(QQmlEngine& engine);

  // Takes a name; stores a connected contact of that name and saves. For screens with data.
  Q_INVOKABLE QString addContact(const QString& name);
  // Takes a name; stores a connected contact that can be sent to and saves; returns its id.
  Q_INVOKABLE QString addSendableContact(const QString& name);
  // Take a contact's id (and a text); add a received text to its chat and save, or return the
  // bodies of its messages, oldest first.
  Q_INVOKABLE void receiveText(const QString& id, const QString& text);
  // Takes a contact's id; adds a received message this version cannot show.
  Q_INVOKABLE void receiveUnsupported(const QString& id);
  Q_INVOKABLE QStringList messageBodies(const QString& id) const;
  // Takes a label; makes an invitation as the new-chat sheet does and returns the contact's id.
  Q_INVOKABLE QString addInvitation(const QString& label);
  // Takes nothing; returns a fresh invite link that someone else made, valid for an hour.
  Q_INVOKABLE QString foreignInviteLink();
  // Takes a link; hands it to the app as the desktop does when a ruvo: link is opened.
  Q_INVOKABLE void handOverLink(const QString& link) { router_->setPendingInviteLink(link); }
  // Take a contact's id; return its name, and its state as stored ("invited", ...); empty when
  // there is no such contact.
  Q_INVOKABLE QString contactName(const QString& id) const;
  Q_INVOKABLE QString contactState(const QString& id) const;
  // Take a contact's id (and a value); store its safety code or its state word and save, or
  // return whether it is verified.
  Q_INVOKABLE void setSafetyCode(const QString& id, const QString& code);
  Q_INVOKABLE void setContactState(const QString& id, const QString& state);
  Q_INVOKABLE bool isVerified(const QString& id) const;
  // Takes nothing; returns the virtual clock's wall time.
  Q_INVOKABLE QDateTime now() const;
  // Takes nothing; lets every invitation expire, as the messenger does when their time is up.
  Q_INVOKABLE void expireInvitations();
  // Takes milliseconds; moves the virtual clock on by that much, firing due sleeps.
  Q_INVOKABLE void advanceClock(int milliseconds);
  // Takes a name; stores an active group of that name and saves; returns its id.
  Q_INVOKABLE QString addGroup(const QString& name);
  // Takes a name and the other members' names; stores an active group that this side made, with
  // a session whose first epoch lists the user ("Me") and then the others, and saves; returns
  // its id.
  Q_INVOKABLE QString addMadeGroup(const QString& name, const QStringList& others);
  // Takes a group's id and a text; leaves the text for that group's chat, as a group made while
  // one of its invitations failed does.
  Q_INVOKABLE void postGroupError(const QString& groupId, const QString& text);
  // Takes a contact's id, a file name, type and text, the direction and a file state word
  // ("waiting", "available", ...); stores a file message of the contact with that text sealed in
  // the files folder; returns the message's id.
  Q_INVOKABLE QString addFileMessage(const QString& contactId, const QString& name,
                                     const QString& type, const QString& content, bool outgoing,
                                     const QString& state);
  // Takes a message id; returns its file state word, empty when it has none or is gone.
  Q_INVOKABLE QString fileState(const QString& messageId) const;
  // Takes nothing; deletes every contact and group and saves.
  Q_INVOKABLE void removeAllChats();
  // Takes a flag; records whether the user has chosen how to connect (the first-run sheet).
  Q_INVOKABLE void setHasChosenPrivacy(bool chosen);
  // Take a user-defaults key (and a value); set it, or tell whether it is there.
  Q_INVOKABLE void setDefaultsFlag(const QString& key, bool value);
  Q_INVOKABLE bool hasDefault(const QString& key) const;
  // Takes a passphrase; protects the storage key with it (quick to derive) and locks the app.
  Q_INVOKABLE void lockWithPassphrase(const QString& passphrase);
  // Takes nothing; forgets the passphrase again (the fixture outlives each test file).
  Q_INVOKABLE void removePassphrase();
  // Takes the passphrase; unlocks the app as the lock screen does.
  Q_INVOKABLE void unlock(const QString& passphrase);
  // Takes a problem ("storageKey": the key is missing from the keyring; "database": a damaged
  // store, with a backup copy); returns a recovery screen's model over a start-up of its own,
  // which ended in that problem. Its copy, show and quit actions are recorded.
  Q_INVOKABLE ruvo::RecoveryViewModel* recoveryModel(const QString& problem);
  // The files and folders of that start-up's Application Support, relative and sorted.
  Q_INVOKABLE QStringList recoveryFiles() const;
  Q_INVOKABLE QStringList copiedTexts() const { return copied_; }
  // Asks the context's dialog service for an alert (cancel -1 for none) or an open-file panel;
  // the answers are counted, the last one kept (a button, a path, or null for none).
  Q_INVOKABLE void askAlert(const QString& title, const QString& text, const QStringList& buttons,
                            int defaultButton, int cancelButton);
  Q_INVOKABLE void askForFile();
  Q_INVOKABLE int answers() const { return answers_; }
  // Takes a file name; makes an empty file of that name in a scratch folder and returns its URL.
  Q_INVOKABLE QUrl scratchFile(const QString& name) const;
  // Takes a text and a file name; saves the text as a QR code in a PNG of that name in the
  // scratch folder and returns its path.
  Q_INVOKABLE QString qrCodeImage(const QString& text, const QString& name) const;
  Q_INVOKABLE QUrl scratchFolder() const { return QUrl::fromLocalFile(dir_.path()); }
  Q_INVOKABLE QVariant lastAnswer() const { return lastAnswer_; }
  // Takes nothing; starts a loopback HTTP listener (once) that records the path of every request
  // and answers none, and returns its port. The paths asked for so far, oldest first.
  Q_INVOKABLE int listenForFetches();
  Q_INVOKABLE QStringList fetchedPaths() const { return fetchedPaths_; }
  // Take the relay and file-server lists (and nothing); store them, or return them as stored,
  // or return the automatic-download size in MB.
  Q_INVOKABLE void setServerLists(const QStringList& relays, const QStringList& fileServers);
  Q_INVOKABLE QStringList relays() const;
  Q_INVOKABLE QStringList fileServers() const;
  Q_INVOKABLE int autoDownloadMB() const;
  // Takes a relay's URL and an error text; records the relay as failing since now with it.
  Q_INVOKABLE void setRelayFailure(const QString& url, const QString& error);
  // Takes a settings key; returns its text as stored in the user defaults (empty when none).
  Q_INVOKABLE QString storedText(const QString& key) const;
  // Takes nothing; returns how often the messenger's (fake) Tor was launched.
  Q_INVOKABLE int torStarts() const { return tor_.starts; }

  MessengerRig rig;

 private:
  QTemporaryDir dir_;
  // Screens that choose the built-in Tor start this one, never a real Tor.
  FakeTor tor_;
  std::shared_ptr<MemoryKeyring> keyring_ = std::make_shared<MemoryKeyring>();
  std::unique_ptr<VaultCore> vault_;
  std::unique_ptr<AppLock> appLock_;
  std::unique_ptr<Router> router_;
  std::unique_ptr<Messenger> messenger_;
  std::unique_ptr<AppContext> context_;
  std::unique_ptr<BackupSession> backupSession_;
  std::unique_ptr<AppWorld> recoveryWorld_;
  std::unique_ptr<Startup> recoveryStartup_;
  std::unique_ptr<RecoveryViewModel> recoveryModel_;
  QStringList copied_;
  int answers_ = 0;
  QVariant lastAnswer_;
  QTcpServer fetchListener_;
  QStringList fetchedPaths_;
};

}  // namespace ruvo::test
