#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QUuid>
#include <memory>
#include <string>
#include <vector>

#include "e2e/HeadlessProcess.hpp"
#include "messenger/Messenger.hpp"
#include "model/Contact.hpp"
#include "model/StorageKey.hpp"
#include "store/VaultCore.hpp"
#include "ui/window/AppHarness.hpp"
#include "world/World.hpp"

namespace ruvo::test {

// The real app on the world's first two relays with its messenger running, and a ruvo-headless
// peer "Bo" on the same relays and file servers, not yet met. Skips outside the world.
class WindowWithPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    RUVO_REQUIRE_WORLD();
    const World& world = World::instance();
    const std::vector<std::string> relays = {world.relay("relay1").url.toStdString(),
                                             world.relay("relay2").url.toStdString()};
    app.writeSettings({{"hasChosenPrivacy", true}, {"relays", relays}});
    // Sealed model fields take the storage key from the app's vault.
    StorageKey::install([] { return VaultCore::shared().storageKey(); });
    app.start();
    app.waitForObject(QStringLiteral("contentView"));
    app.waitUntil([this] { return messenger() && messenger()->isRunning(); }, "the messenger runs");
    peer = std::make_unique<HeadlessProcess>("Bo", dir.path() + "/bo");
    peer->begin("Bo", {{"relays", relays},
                       {"fileServers",
                        {world.fileServer("files1").url.toStdString(),
                         world.fileServer("files2").url.toStdString()}}});
  }

  void TearDown() override {
    app.quit();
    StorageKey::install({});
  }

  Messenger* messenger() { return app.app().app().startup().messenger(); }

  std::shared_ptr<Contact> contact(const QString& id) {
    return messenger()->context.fetchUnique<Contact>(QUuid(id));
  }

  QTemporaryDir dir;
  AppHarness app;
  std::unique_ptr<HeadlessProcess> peer;
};

}  // namespace ruvo::test
