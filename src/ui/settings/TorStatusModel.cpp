/*
 * Turns the state, route and escalation of one Tor service into the content of a status row.
 * Nothing is cached: three service signals feed the single signal changed, after which the view
 * reads the getters again. Once the service is gone, they fall back to empty texts, gray and -1.
 */
#include "ui/settings/TorStatusModel.hpp"

#include "messenger/Messenger.hpp"
#include "ui/common/AppContext.hpp"
#include "ui/common/TorStatusTexts.hpp"

namespace ruvo {

// A current context with a messenger must exist before this runs.
TorStatusModel::TorStatusModel(QObject* parent)
    : TorStatusModel(*AppContext::current()->messenger()->tor, parent) {}

TorStatusModel::TorStatusModel(TorService& tor, QObject* parent) : QObject(parent), tor_(&tor) {
  for (auto signal :
       {&TorService::stateChanged, &TorService::routeChanged, &TorService::escalationChanged}) {
    connect(&tor, signal, this, &TorStatusModel::changed);
  }
}

QString TorStatusModel::text() const {
  return tor_ ? TorStatusTexts::text(tor_->state(), tor_->route()) : QString();
}

QString TorStatusModel::icon() const {
  return tor_ ? TorStatusTexts::icon(tor_->state()) : QString();
}

QColor TorStatusModel::iconColor() const {
  return tor_ ? TorStatusTexts::iconColor(tor_->state()) : TorStatusTexts::gray;
}

int TorStatusModel::percent() const { return tor_ ? TorStatusTexts::percent(tor_->state()) : -1; }

QString TorStatusModel::blockedLine() const {
  return tor_ ? TorStatusTexts::blockedLine(tor_->escalation()) : QString();
}

}  // namespace ruvo
