#pragma once

#include <QDateTime>
#include <QObject>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQml/qqmlregistration.h>
#include <memory>

#include "messenger/MessengerTestSupport.hpp"
#include "platform/VirtualClock.hpp"
#include "store/AppLock.hpp"
#include "store/MemoryKeyring.hpp"
#include "store/VaultCore.hpp"
#include "ui/common/AppContext.hpp"
#include "ui/common/Router.hpp"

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
  // Takes a label; makes an invitation as the new-chat sheet does and returns the contact's id.
  Q_INVOKABLE QString addInvitation(const QString& label);
  // Takes nothing; returns a fresh invite link that someone else made, valid for an hour.
  Q_INVOKABLE QString foreignInviteLink();
  // Take a contact's id; return its name, and its state as stored ("invited", ...); empty when
  // there is no such contact.
  Q_INVOKABLE QString contactName(const QString& id) const;
  Q_INVOKABLE QString contactState(const QString& id) const;
  // Takes nothing; returns the virtual clock's wall time.
  Q_INVOKABLE QDateTime now() const;
  // Takes nothing; lets every invitation expire, as the messenger does when their time is up.
  Q_INVOKABLE void expireInvitations();
  // Takes milliseconds; moves the virtual clock on by that much, firing due sleeps.
  Q_INVOKABLE void advanceClock(int milliseconds);
  // Takes a name; stores an active group of that name and saves; returns its id.
  Q_INVOKABLE QString addGroup(const QString& name);
  // Takes nothing; deletes every contact and group and saves.
  Q_INVOKABLE void removeAllChats();
  // Takes a flag; records whether the user has chosen how to connect (the first-run sheet).
  Q_INVOKABLE void setHasChosenPrivacy(bool chosen);
  // Take a user-defaults key (and a value); set it, or tell whether it is there.
  Q_INVOKABLE void setDefaultsFlag(const QString& key, bool value);
  Q_INVOKABLE bool hasDefault(const QString& key) const;

  MessengerRig rig;

 private:
  QTemporaryDir dir_;
  std::shared_ptr<MemoryKeyring> keyring_ = std::make_shared<MemoryKeyring>();
  std::unique_ptr<VaultCore> vault_;
  std::unique_ptr<AppLock> appLock_;
  std::unique_ptr<Router> router_;
  std::unique_ptr<Messenger> messenger_;
  std::unique_ptr<AppContext> context_;
};

}  // namespace ruvo::test
