/*
 * Offers a one-step switch to Snowflake while the Tor service reports a possible block and the
 * stored bridge mode is none. shown() is worked out afresh from both on each read, so shownChanged
 * only asks the view to read again and may come with the value unchanged.
 */
#include "ui/settings/TorBlockedHintModel.hpp"

namespace ruvo {

TorBlockedHintModel::TorBlockedHintModel(QObject* parent)
    : TorBlockedHintModel(NetworkRoute::ofContext(), parent) {}

TorBlockedHintModel::TorBlockedHintModel(NetworkRoute route, QObject* parent)
    : QObject(parent), route_(std::move(route)) {
  connect(route_.tor, &TorService::mayBeBlockedChanged, this, &TorBlockedHintModel::shownChanged);
  connect(route_.settings, &AppSettings::changed, this, [this](AppSettings::Key key) {
    if (key == AppSettings::Key::torBridges) emit shownChanged();
  });
}

bool TorBlockedHintModel::shown() const {
  return route_.tor && route_.settings && route_.tor->mayBeBlocked() &&
         route_.settings->torBridges() == TorBridges::Mode::none;
}

void TorBlockedHintModel::trySnowflake() {
  if (!route_.settings) return;
  route_.settings->setTorBridges(TorBridges::Mode::snowflake);
  if (route_.apply) route_.apply();
}

}  // namespace ruvo
