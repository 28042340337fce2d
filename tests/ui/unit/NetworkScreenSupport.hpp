#pragma once

#include <QTemporaryDir>
#include <memory>

#include "messenger/MessengerTestSupport.hpp"
#include "model/TestStorageKey.hpp"
#include "ui/settings/NetworkRoute.hpp"

namespace ruvo::test {

// A messenger whose Tor runs over fake C functions (FakeTor), for the network screens: their
// route counts each re-application, and with `real` also applies it to the messenger.
class NetworkScreenTest : public TestStorageKey {
 protected:
  void SetUp() override {
    TestStorageKey::SetUp();
    ASSERT_TRUE(folder.isValid());
    Messenger::Environment env = rig.environment();
    tor.install(env, folder.path().toStdString());
    messenger = rig.make(nullptr, std::move(env));
  }
  void TearDown() override {
    messenger.reset();
    pump();
    TestStorageKey::TearDown();
  }

  NetworkRoute route(bool real = false) {
    return {&rig.settings, messenger->tor.get(), [this, real] {
              ++applies;
              if (real) messenger->applyNetworkSettings();
            }};
  }

  MessengerRig rig;
  QTemporaryDir folder;
  FakeTor tor;
  std::unique_ptr<Messenger> messenger;
  int applies = 0;
};

}  // namespace ruvo::test
