#pragma once

#include <QColor>
#include <QString>
#include <vector>

#include "messenger/AppSettings.hpp"

namespace ruvo::ConnectionSecurityComparison {

// One way of reaching relays, as the comparison shows it. The name identifies the row.
struct Option {
  AppSettings::ProxyMode mode;
  QString name;
  int level;  // 1 lowest to 3 highest
  QString rating;
  QString detail;
};

// Takes whether the direct route may hand names to the plain resolver (encrypted DNS off);
// returns the three rows, Directly, SOCKS proxy, Built-in Tor, in this order. Only the direct
// row's detail depends on it: it says lookups are encrypted only when they are.
std::vector<Option> standardOptions(bool plainLookups);

// Colours of the levels, used by the rating and the meter.
inline const QColor orange{0xf0, 0x8c, 0x00};
inline const QColor yellow{0xe0, 0xb0, 0x00};
inline const QColor green{0x34, 0xa8, 0x53};

// Takes a level; returns its colour: yellow for 2, green for 3, orange for every other level.
QColor levelColor(int level);
// Takes a level; returns how many of the meter's three bars are filled with the level's colour
// (the others are dim): none below 1, all three from 3 on.
int filledBars(int level);
// Takes a level; returns the meter's accessible name, "Privacy level 2 of 3".
QString meterName(int level);

}  // namespace ruvo::ConnectionSecurityComparison
