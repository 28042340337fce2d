#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>

#include "messenger/MessengerTestSupport.hpp"
#include "model/Contact.hpp"
#include "platform/system/SessionSignals.hpp"
#include "store/EncryptedStore.hpp"

// Runs on a private session bus (dbus-run-session) that stands in for the system bus: the test
// owns the logind name on it and sends the sleep signal itself.
namespace ruvo::test {
namespace {

using namespace std::chrono_literals;

const QString login1 = QStringLiteral("org.freedesktop.login1");

TEST(MessengerSleepSignal, PrepareForSleepFlushesTheStoreEvenWhileStopped) {
  QDBusConnection logind = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "logind");
  ASSERT_TRUE(logind.isConnected()) << "needs a private bus: run under dbus-run-session";
  ASSERT_TRUE(logind.registerService(login1));

  MessengerRig rig;
  QTemporaryDir storeFolder;
  const auto folder = std::filesystem::path(storeFolder.path().toStdString()) / "Store";
  const auto key = platform::SymmetricKey::random(32);
  auto loaded = EncryptedStore::load(folder, key);
  rig.container = loaded.container;
  EncryptedStore store(folder, key, std::move(loaded), rig.clock);
  store.setWriteDelay(1s);

  Messenger::Environment env = rig.environment();
  env.makeSessionSignals = [](QObject* parent) {
    return new platform::SessionSignals(
        QDBusConnection::sessionBus(), QDBusConnection::sessionBus(),
        QStringLiteral("/org/freedesktop/login1/session/test"), parent);
  };
  auto messenger = rig.make(&store, env);
  messenger->start();
  messenger->stop();

  // A saved change waits for the store's delayed write; an unsaved one waits for a save.
  messenger->context.insert(Contact::create("Ana", Contact::State::connected, {}));
  messenger->context.save();
  messenger->context.insert(Contact::create("Ben", Contact::State::connected, {}));
  ASSERT_FALSE(store.dirtyFiles().empty());

  auto signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                           QStringLiteral("org.freedesktop.login1.Manager"),
                                           QStringLiteral("PrepareForSleep"));
  signal << false;
  ASSERT_TRUE(logind.send(signal));
  signal.setArguments({true});
  ASSERT_TRUE(logind.send(signal));
  QDeadlineTimer deadline(5000);
  while (!store.dirtyFiles().empty() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  EXPECT_TRUE(store.dirtyFiles().empty());
  EXPECT_FALSE(messenger->context.hasChanges());
  EXPECT_EQ(EncryptedStore::readAll(folder, key).contacts.size(), 2u);
  QDBusConnection::disconnectFromBus("logind");
}

}  // namespace
}  // namespace ruvo::test
