/*
 * Passes the app's settings on to the screens: reads and writes go straight to an AppSettings, and
 * no value is cached here. The settings may arrive late, when the messenger is made after this
 * object; until then getters return fixed defaults and setters do nothing. `attach` joins the
 * settings and announces the values, and from then on `relay` turns a changed key into the
 * matching signal. Setters emit nothing themselves, so a change made here and one made elsewhere
 * in the app reach listeners by the same path.
 */
#include "ui/common/SettingsFace.hpp"

#include "messenger/Messenger.hpp"
#include "ui/common/AppContext.hpp"

namespace ruvo {

namespace {

// The face's modes are the settings' modes in the same order.
static_assert(static_cast<int>(SettingsFace::ProxyMode::CustomSOCKS) ==
              static_cast<int>(AppSettings::ProxyMode::customSOCKS));
// The casts below carry a mode over by its number, so a mode inserted ahead of these on one side
// only must stop the build instead of turning one choice into another.
static_assert(static_cast<int>(SettingsFace::ProxyMode::BuiltInTor) ==
              static_cast<int>(AppSettings::ProxyMode::builtInTor));
static_assert(static_cast<int>(SettingsFace::Bridges::Custom) ==
              static_cast<int>(TorBridges::Mode::custom));
static_assert(static_cast<int>(SettingsFace::Bridges::Snowflake) ==
              static_cast<int>(TorBridges::Mode::snowflake));

SettingsFace::ProxyMode faceMode(AppSettings::ProxyMode mode) {
  return static_cast<SettingsFace::ProxyMode>(static_cast<int>(mode));
}
AppSettings::ProxyMode settingsMode(SettingsFace::ProxyMode mode) {
  return static_cast<AppSettings::ProxyMode>(static_cast<int>(mode));
}
SettingsFace::Bridges faceBridges(TorBridges::Mode mode) {
  return static_cast<SettingsFace::Bridges>(static_cast<int>(mode));
}
TorBridges::Mode settingsBridges(SettingsFace::Bridges mode) {
  return static_cast<TorBridges::Mode>(static_cast<int>(mode));
}

}  // namespace

// Attaches at once when the messenger already exists, otherwise waits for it. With no app context
// there is nothing to wait for, and the object keeps giving its defaults.
SettingsFace::SettingsFace(QObject* parent) : QObject(parent) {
  AppContext* context = AppContext::current();
  if (!context) return;
  if (Messenger* messenger = context->messenger()) {
    attach(&messenger->settings);
    return;
  }
  connect(context, &AppContext::messengerChanged, this, [this, context] {
    // The signal may come again, or come when there is no messenger. A second `attach` would
    // connect `relay` twice and double each later signal.
    if (!settings_ && context->messenger()) attach(&context->messenger()->settings);
  });
}

SettingsFace::SettingsFace(AppSettings& settings, QObject* parent) : QObject(parent) {
  attach(&settings);
}

void SettingsFace::attach(AppSettings* settings) {
  // Stored before the signals below, so a listener that reads a property in answer to one already
  // gets the real value.
  settings_ = settings;
  connect(settings, &AppSettings::changed, this, &SettingsFace::relay);
  emit availableChanged();
  // Listeners may have read the defaults before this point. No key changes on attaching, so
  // `relay` would not tell them to read again.
  for (auto signal :
       {&SettingsFace::hasChosenPrivacyChanged, &SettingsFace::proxyModeChanged,
        &SettingsFace::torBridgesChanged, &SettingsFace::displayNameChanged,
        &SettingsFace::autoLockMinutesChanged, &SettingsFace::notificationsEnabledChanged,
        &SettingsFace::notificationPreviewsChanged, &SettingsFace::hideFromScreenCaptureChanged}) {
    emit(this->*signal)();
  }
}

void SettingsFace::relay(AppSettings::Key key) {
  using Key = AppSettings::Key;
  switch (key) {
    case Key::hasChosenPrivacy:
      emit hasChosenPrivacyChanged();
      break;
    case Key::proxyMode:
      emit proxyModeChanged();
      break;
    case Key::torBridges:
      emit torBridgesChanged();
      break;
    case Key::displayName:
      emit displayNameChanged();
      break;
    case Key::autoLockMinutes:
      emit autoLockMinutesChanged();
      break;
    case Key::notificationsEnabled:
      emit notificationsEnabledChanged();
      break;
    case Key::notificationPreviews:
      emit notificationPreviewsChanged();
      break;
    case Key::hideFromScreenCapture:
      emit hideFromScreenCaptureChanged();
      break;
    // Keys without a signal here are passed over.
    default:
      break;
  }
}

bool SettingsFace::hasChosenPrivacy() const { return settings_ && settings_->hasChosenPrivacy(); }
void SettingsFace::setHasChosenPrivacy(bool value) {
  if (settings_) settings_->setHasChosenPrivacy(value);
}

SettingsFace::ProxyMode SettingsFace::proxyMode() const {
  return settings_ ? faceMode(settings_->proxyMode()) : ProxyMode::Direct;
}
void SettingsFace::setProxyMode(ProxyMode value) {
  if (settings_) settings_->setProxyMode(settingsMode(value));
}

SettingsFace::Bridges SettingsFace::torBridges() const {
  return settings_ ? faceBridges(settings_->torBridges()) : Bridges::Automatic;
}
void SettingsFace::setTorBridges(Bridges value) {
  if (settings_) settings_->setTorBridges(settingsBridges(value));
}

QString SettingsFace::displayName() const {
  // The settings hold the name as UTF-8; converting in both directions keeps letters outside ASCII
  // whole.
  return settings_ ? QString::fromStdString(settings_->displayName()) : QString();
}
void SettingsFace::setDisplayName(const QString& value) {
  if (settings_) settings_->setDisplayName(value.toStdString());
}

int SettingsFace::autoLockMinutes() const {
  return settings_ ? static_cast<int>(settings_->autoLockMinutes()) : 0;
}
void SettingsFace::setAutoLockMinutes(int value) {
  if (settings_) settings_->setAutoLockMinutes(value);
}

bool SettingsFace::notificationsEnabled() const {
  return settings_ && settings_->notificationsEnabled();
}
void SettingsFace::setNotificationsEnabled(bool value) {
  if (settings_) settings_->setNotificationsEnabled(value);
}

bool SettingsFace::notificationPreviews() const {
  return settings_ && settings_->notificationPreviews();
}
void SettingsFace::setNotificationPreviews(bool value) {
  if (settings_) settings_->setNotificationPreviews(value);
}

bool SettingsFace::hideFromScreenCapture() const {
  return settings_ && settings_->hideFromScreenCapture();
}
void SettingsFace::setHideFromScreenCapture(bool value) {
  if (settings_) settings_->setHideFromScreenCapture(value);
}

}  // namespace ruvo
