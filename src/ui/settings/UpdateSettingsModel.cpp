/*
 * Puts an automatic-check switch, a manual check and a sentence about both on top of update
 * controls that may be null. switchEnabled() is the gate: without controls, or with controls that
 * never check, the switch reads off, writes to it are dropped and the sentence points to the
 * distribution's packages. Changes in the controls and in the proxy mode all arrive as the one
 * signal changed.
 */
#include "ui/settings/UpdateSettingsModel.hpp"

#include "messenger/AppSettings.hpp"
#include "messenger/Messenger.hpp"
#include "ui/common/AppContext.hpp"
#include "ui/common/UpdateControls.hpp"

namespace ruvo {

UpdateSettingsModel::UpdateSettingsModel(QObject* parent)
    : UpdateSettingsModel(UpdateControls::current(), AppContext::current()->messenger()->settings,
                          parent) {}

UpdateSettingsModel::UpdateSettingsModel(UpdateControls* controls, AppSettings& settings,
                                         QObject* parent)
    : QObject(parent), controls_(controls), settings_(&settings) {
  // Connecting a null sender would only log a warning, so a build without controls skips this
  // part.
  if (controls) {
    connect(controls, &UpdateControls::canCheckForUpdatesChanged, this,
            &UpdateSettingsModel::changed);
    connect(controls, &UpdateControls::checksAutomaticallyChanged, this,
            &UpdateSettingsModel::changed);
  }
  connect(&settings, &AppSettings::changed, this, [this](AppSettings::Key key) {
    // The proxy mode is the one setting read here: throughTor() uses it to choose the sentence.
    if (key == AppSettings::Key::proxyMode) emit changed();
  });
}

bool UpdateSettingsModel::checksAutomatically() const {
  // Asking checksAtAll() first makes the switch read off in a build that cannot check, whatever
  // value the controls hold.
  return controls_ && controls_->checksAtAll() && controls_->checksAutomatically();
}

void UpdateSettingsModel::setChecksAutomatically(bool on) {
  // switchEnabled() also establishes that controls_ is not null.
  if (switchEnabled()) controls_->setChecksAutomatically(on);
}

bool UpdateSettingsModel::switchEnabled() const { return controls_ && controls_->checksAtAll(); }

bool UpdateSettingsModel::canCheck() const { return controls_ && controls_->canCheckForUpdates(); }

bool UpdateSettingsModel::throughTor() const {
  return settings_->proxyMode() != AppSettings::ProxyMode::direct;
}

QString UpdateSettingsModel::sentence() const {
  if (!switchEnabled()) {
    return QStringLiteral(
        "This copy of Ruvo gets its updates from your distribution's packages; it doesn't check "
        "for new versions itself.");
  }
  // controls_ is not null here, because the return above covers that case.
  const QString host = controls_->siteHost();
  if (throughTor()) {
    return QStringLiteral(
               "While Ruvo uses Tor, it doesn't check in the background: the check goes directly "
               "to ") +
           host + QStringLiteral(", not through Tor. It sends nothing about you.");
  }
  // Updates are announced, never installed by the app: the sentence says what it does.
  return QStringLiteral("This copy of Ruvo, from ") + host +
         QStringLiteral(
             ", checks there for new versions and tells you when one is out. The check sends "
             "nothing about you.");
}

void UpdateSettingsModel::checkNow() {
  if (canCheck()) controls_->checkForUpdates();
}

}  // namespace ruvo
