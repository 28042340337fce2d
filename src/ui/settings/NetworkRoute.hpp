#pragma once

#include <QPointer>
#include <functional>

#include "messenger/AppSettings.hpp"
#include "tor/service/TorService.hpp"

namespace ruvo {

class Messenger;

// What the network screens act on: the shared settings, the Tor service they show, and the
// messenger's re-application of the route (which tests stand in for with a counter). The settings
// and the Tor service belong to start-up and the messenger, which outlive every screen; the
// pointers only guard against a screen left behind at the end of the process.
struct NetworkRoute {
  QPointer<AppSettings> settings;
  QPointer<TorService> tor;
  std::function<void()> apply;

  // Takes a messenger; returns its settings, its Tor service and its applyNetworkSettings.
  static NetworkRoute of(Messenger& messenger);
  // Takes nothing; returns the route of the app context's messenger, which must exist.
  static NetworkRoute ofContext();
};

}  // namespace ruvo
