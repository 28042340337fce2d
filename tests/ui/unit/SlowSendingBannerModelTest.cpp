#include <gtest/gtest.h>

#include "relay/ProxySetting.hpp"
#include "relay/RelayPool.hpp"
#include "ui/common/Router.hpp"
#include "ui/conversation/SlowSendingBannerModel.hpp"
#include "ui/unit/AppTestSupport.hpp"
#include "ui/unit/ChatTestSupport.hpp"

namespace ruvo::test {
namespace {

using namespace std::chrono_literals;

class SlowSendingBannerTest : public ChatFixture {
 protected:
  std::unique_ptr<SlowSendingBannerModel> bannerFor(const std::shared_ptr<Contact>& contact) {
    auto banner = std::make_unique<SlowSendingBannerModel>(messenger.get(), rig.clock);
    banner->setContactId(idText(contact->id()));
    return banner;
  }
  // Moves the virtual clock on by whole seconds, letting each second's work run.
  void advance(int seconds) {
    for (int i = 0; i < seconds; ++i) {
      rig.clock.advance(1s);
      pump();
    }
  }
};

TEST_F(SlowSendingBannerTest, AppearsAtTheFirstTickAfterATextWaitedTwoMinutes) {
  const auto contact = insertSendableContact(context(), "Ana");
  const auto banner = bannerFor(contact);
  messenger->sendText("hello", contact);
  advance(119);
  EXPECT_FALSE(banner->visible()) << "119 s";
  // Ticks at 15, 30, ... 120 s: at 120 s the text is exactly 120 s old, at 135 s over it.
  advance(15);
  EXPECT_FALSE(banner->visible()) << "134 s";
  advance(1);
  EXPECT_TRUE(banner->visible()) << "135 s";
  EXPECT_EQ(banner->explanation(),
            "None of the relays this chat uses is accepting messages right now. Ruvo keeps "
            "trying, and Ana's Ruvo replaces broken relays on its own.");
  EXPECT_TRUE(banner->checkEnabled());
  EXPECT_EQ(banner->checkText(), "Check Connection");

  // The route goes offline: Tor is named and no check can start.
  messenger->relays->setProxy(ProxySetting::offline());
  ASSERT_TRUE(eventually([&] { return !banner->checkEnabled(); }));
  EXPECT_EQ(banner->explanation(),
            "Tor is still connecting. Messages go out as soon as it's ready.");
}

TEST_F(SlowSendingBannerTest, AStuckFileDoesNotRaiseIt) {
  const auto contact = insertSendableContact(context(), "Ana");
  const auto banner = bannerFor(contact);
  const std::uint8_t bytes[] = {1, 2, 3};
  messenger->sendFileData(bytes, "a.bin", "application/octet-stream", contact);
  advance(150);
  EXPECT_FALSE(banner->visible());
}

TEST_F(SlowSendingBannerTest, ACheckTellsWhetherTheOwnConnectionWorks) {
  struct Case {
    bool relayAnswers;
    QString result;
  };
  // Unanswered first: an answered check leaves a recent success behind.
  for (const Case& c : std::vector<Case>{
           {false,
            "Your connection or Tor isn't working. Check your internet connection, or try the "
            "other mode in Settings ▸ Network."},
           {true,
            "Your connection is fine. The relays Ana listens on aren't answering; it should "
            "clear up once their Ruvo swaps them."},
       }) {
    SCOPED_TRACE(c.relayAnswers);
    messenger->healthServices = MessengerRig::quietHealthServices();
    if (c.relayAnswers) {
      messenger->healthServices.checkRelay =
          [](std::string, ProxySetting, int,
             Messenger::HealthServices::Cancel) -> QCoro::Task<std::optional<ProbeOutcome>> {
        co_return ProbeOutcome::success();
      };
    }
    const auto contact = insertSendableContact(context(), "Ana");
    const auto banner = bannerFor(contact);
    // While it runs (it may end before the call returns): "Checking…", the button off and no
    // older result.
    bool sawChecking = false;
    QObject::connect(banner.get(), &SlowSendingBannerModel::changed, [&] {
      if (!banner->checking()) return;
      sawChecking = true;
      EXPECT_EQ(banner->checkText(), "Checking…");
      EXPECT_FALSE(banner->checkEnabled());
      EXPECT_TRUE(banner->result().isEmpty());
    });
    banner->checkConnection();
    for (int i = 0; i < 600 && banner->checking(); ++i) advance(1);
    ASSERT_FALSE(banner->checking());
    EXPECT_TRUE(sawChecking);
    EXPECT_EQ(banner->result(), c.result);
    EXPECT_EQ(banner->checkText(), "Check Connection");
    // A second check starts without the first one's answer and ends with its own.
    banner->checkConnection();
    for (int i = 0; i < 600 && banner->checking(); ++i) advance(1);
    EXPECT_EQ(banner->result(), c.result);
  }
}

}  // namespace
}  // namespace ruvo::test
