#pragma once

#include <QString>

#include "tor/service/TorBridges.hpp"

namespace ruvo::headless {

// Takes a private Tor network's description (the test world's network.json); gives the built-in
// Tor that network's client options (its authorities) and returns the built-in bridges to use on
// it: the Snowflake lines as they are, and the network's obfs4 bridge in place of the built-in
// obfs4 bridges, which only exist outside. Throws std::runtime_error when the file cannot be read
// or lacks either. Must run before the messenger is made. Tests only: the app never calls it.
TorBridges::BuiltInBridges useTorNetwork(const QString& file);

}  // namespace ruvo::headless
