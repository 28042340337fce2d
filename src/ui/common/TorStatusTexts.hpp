#pragma once

#include <QColor>
#include <QString>
#include <optional>

#include "tor/service/TorService.hpp"

// How Tor's state is shown wherever a screen shows it (the chat list's status, the network
// settings): the text with the bridge route, the icon or progress, and the line for a blocked
// network. Pure functions.
namespace ruvo::TorStatusTexts {

inline const QColor green{0x34, 0xa8, 0x53};
inline const QColor red{0xd9, 0x30, 0x25};
inline const QColor gray{0x8e, 0x8e, 0x93};

// Takes the bridge route; returns the suffix of the texts (" through Snowflake", ...; empty
// without a route).
QString routeSuffix(const std::optional<TorBridges::Route>& route);
// Takes the state and the route; returns the first line: "Connecting to Tor… 42%", "Connected to
// Tor through obfs4", the failure text, "Tor is off".
QString text(const TorService::State& state, const std::optional<TorBridges::Route>& route);
// Takes the state; returns the freedesktop icon before the text, empty while starting (a
// progress bar stands there), and its colour.
QString icon(const TorService::State& state);
QColor iconColor(const TorService::State& state);
// Takes the state; returns the bootstrap percent while starting, else -1.
int percent(const TorService::State& state);
// Takes the escalation; returns "This network blocks Tor." at a bridge step, else empty.
QString blockedLine(const std::optional<TorBridges::Escalation>& escalation);

}  // namespace ruvo::TorStatusTexts
