// The QML face of the settings: each property reads its setting, is told of its own changes only,
// and writes through to the settings file.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "messenger/MessengerTestSupport.hpp"
#include "model/TestStorageKey.hpp"
#include "ui/common/SettingsFace.hpp"
#include "ui/unit/AppTestSupport.hpp"

namespace ruvo::test {
namespace {

using Face = SettingsFace;

// Every case writes twice, once from each side, and counts the signals of the whole face. A signal
// wired to the wrong property shows up as a missing count in one place and an extra one in
// another.
TEST(SettingsFace, EachPropertyReadsNotifiesAndWritesItsOwnSetting) {
  ScratchDefaults scratch;
  AppSettings settings(scratch.defaults);
  Face face(settings);
  ASSERT_TRUE(face.available());

  // The two writes use different values, so each is a real change. For the name, the face writes
  // "Ana", the file must hold "Ana", then the settings write "Bo" and the face must read "Bo".
  // fileHolds reads the raw key and not the settings object, so it also pins the key's name and
  // the stored spelling of the enum values.
  struct Case {
    const char* property;
    std::function<void()> writeThroughFace;
    std::function<void()> writeThroughSettings;
    std::function<bool()> faceReads;
    std::function<bool()> fileHolds;
  };
  const Case cases[] = {
      {"hasChosenPrivacy", [&] { face.setHasChosenPrivacy(true); },
       [&] { settings.setHasChosenPrivacy(false); }, [&] { return !face.hasChosenPrivacy(); },
       [&] { return scratch.defaults.optionalBoolean("hasChosenPrivacy") == true; }},
      {"proxyMode", [&] { face.setProxyMode(Face::ProxyMode::CustomSOCKS); },
       [&] { settings.setProxyMode(AppSettings::ProxyMode::builtInTor); },
       [&] { return face.proxyMode() == Face::ProxyMode::BuiltInTor; },
       [&] { return scratch.defaults.string("proxyMode") == "customSOCKS"; }},
      {"torBridges", [&] { face.setTorBridges(Face::Bridges::Obfs4); },
       [&] { settings.setTorBridges(TorBridges::Mode::snowflake); },
       [&] { return face.torBridges() == Face::Bridges::Snowflake; },
       [&] { return scratch.defaults.string("torBridges") == "obfs4"; }},
      {"displayName", [&] { face.setDisplayName("Ana"); }, [&] { settings.setDisplayName("Bo"); },
       [&] { return face.displayName() == "Bo"; },
       [&] { return scratch.defaults.string("displayName") == "Ana"; }},
      {"autoLockMinutes", [&] { face.setAutoLockMinutes(5); },
       [&] { settings.setAutoLockMinutes(60); }, [&] { return face.autoLockMinutes() == 60; },
       [&] { return scratch.defaults.optionalInteger("autoLockMinutes") == 5; }},
      {"notificationsEnabled", [&] { face.setNotificationsEnabled(false); },
       [&] { settings.setNotificationsEnabled(true); }, [&] { return face.notificationsEnabled(); },
       [&] { return scratch.defaults.optionalBoolean("notificationsEnabled") == false; }},
      {"notificationPreviews", [&] { face.setNotificationPreviews(true); },
       [&] { settings.setNotificationPreviews(false); },
       [&] { return !face.notificationPreviews(); },
       [&] { return scratch.defaults.optionalBoolean("notificationPreviews") == true; }},
      {"hideFromScreenCapture", [&] { face.setHideFromScreenCapture(true); },
       [&] { settings.setHideFromScreenCapture(false); },
       [&] { return !face.hideFromScreenCapture(); },
       [&] { return scratch.defaults.optionalBoolean("hideFromScreenCapture") == true; }},
  };
  const QMetaObject& meta = Face::staticMetaObject;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.property);
    // A name that isn't a property gives index -1 and an invalid property, which the next
    // assertion catches. A typing error in the table therefore fails here and can't pass
    // unnoticed.
    const QMetaProperty property = meta.property(meta.indexOfProperty(c.property));
    ASSERT_TRUE(property.hasNotifySignal());
    // Every notify signal of the face, to see that only this property's fires.
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    // Starting at the offset leaves out the properties inherited from QObject. The spies are made
    // anew for each case, so signals from earlier cases don't count.
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
      spies.push_back(std::make_unique<QSignalSpy>(&face, meta.property(i).notifySignal()));
    }
    c.writeThroughFace();
    // Must come before the write through the settings, which replaces the value this looks for.
    EXPECT_TRUE(c.fileHolds()) << "not written through to the settings file";
    c.writeThroughSettings();
    EXPECT_TRUE(c.faceReads());
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
      // Two signals are expected, one for each write. Signals are compared and not names, so
      // properties that share one notify signal would all expect two.
      const int expected =
          meta.property(i).notifySignalIndex() == property.notifySignalIndex() ? 2 : 0;
      // The spies are numbered from 0 but the properties from the offset, hence the subtraction.
      EXPECT_EQ(spies[static_cast<std::size_t>(i - meta.propertyOffset())]->count(), expected)
          << meta.property(i).name();
    }
  }
}

// A face made before the messenger exists reads nothing and writes nothing, then follows the
// settings once the app's context has the messenger.
class SettingsFaceContextTest : public TestStorageKey {};

TEST_F(SettingsFaceContextTest, AFaceMadeBeforeTheMessengerAttachesWhenItArrives) {
  AppWorld world;
  ScreenContext screens(world);
  Face face;
  EXPECT_FALSE(face.available());
  // With no settings behind the face the write has nowhere to go. It must neither crash nor be
  // remembered, so the mode still reads as direct.
  face.setProxyMode(Face::ProxyMode::BuiltInTor);
  EXPECT_EQ(face.proxyMode(), Face::ProxyMode::Direct);

  MessengerRig rig;
  auto messenger = rig.make();
  // Set before the messenger is handed over, so that attaching changes what the face shows. The
  // mode signal is then needed for a screen that already displays "direct".
  rig.settings.setProxyMode(AppSettings::ProxyMode::customSOCKS);
  // Both spies start after the dropped write, so the single signal each one expects comes from
  // attaching alone.
  QSignalSpy available(&face, &Face::availableChanged);
  QSignalSpy mode(&face, &Face::proxyModeChanged);
  screens.context.setMessenger(messenger.get());
  EXPECT_TRUE(face.available());
  EXPECT_EQ(available.count(), 1);
  EXPECT_EQ(mode.count(), 1);
  EXPECT_EQ(face.proxyMode(), Face::ProxyMode::CustomSOCKS);
  // The messenger is destroyed and the event loop run while the rig, the face and the context
  // still exist, so work left in the queue finds them alive.
  messenger.reset();
  pump();
}

}  // namespace
}  // namespace ruvo::test
