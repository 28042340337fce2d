/*
 * Maps Tor's state to what a screen shows: a line of text, an icon with its colour, and a progress
 * number. The functions keep nothing between calls, and a state that is neither starting, ready
 * nor failed reads as off.
 */
#include "ui/common/TorStatusTexts.hpp"

#include <QCoreApplication>

#include "ui/common/Icons.hpp"

namespace ruvo::TorStatusTexts {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("TorStatusTexts", text); }

}  // namespace

QString routeSuffix(const std::optional<TorBridges::Route>& route) {
  if (!route) return {};
  switch (*route) {
    case TorBridges::Route::snowflake:
      return tr(" through Snowflake");
    case TorBridges::Route::obfs4:
      return tr(" through obfs4");
    case TorBridges::Route::ownBridges:
      return tr(" through your bridges");
  }
  return {};
}

QString text(const TorService::State& state, const std::optional<TorBridges::Route>& route) {
  if (const auto* starting = std::get_if<TorService::State::Starting>(&state.value)) {
    // With obfs4 at 42 percent the English text is "Connecting to Tor through obfs4… 42%": arg
    // replaces %1 and the last percent sign stays.
    return tr("Connecting to Tor") + routeSuffix(route) + tr("… %1%").arg(starting->percent);
  }
  if (state.isReady()) return tr("Connected to Tor") + routeSuffix(route);
  if (const auto* failed = std::get_if<TorService::State::Failed>(&state.value)) {
    // The failure's own text is shown as it is, neither translated here nor given the route.
    return QString::fromStdString(failed->text);
  }
  return tr("Tor is off");
}

QString icon(const TorService::State& state) {
  if (state.isStarting()) return {};
  if (state.isReady()) return iconName(u"checkmark.circle.fill");
  if (state.isFailed()) return iconName(u"exclamationmark.triangle.fill");
  return iconName(u"circle");
}

QColor iconColor(const TorService::State& state) {
  if (state.isReady()) return green;
  return state.isFailed() ? red : gray;
}

int percent(const TorService::State& state) {
  const auto* starting = std::get_if<TorService::State::Starting>(&state.value);
  // -1 keeps "not starting" apart from a start at 0 percent.
  return starting ? starting->percent : -1;
}

QString blockedLine(const std::optional<TorBridges::Escalation>& escalation) {
  if (!escalation || escalation->step == TorBridges::Escalation::Step::tor) return {};
  return tr("This network blocks Tor.");
}

}  // namespace ruvo::TorStatusTexts
