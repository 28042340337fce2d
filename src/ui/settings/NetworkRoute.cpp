/*
 * Bundles a messenger's settings and Tor service with a callback that holds a QPointer, so calling
 * it after the messenger's destruction does nothing.
 */
#include "ui/settings/NetworkRoute.hpp"

#include "messenger/Messenger.hpp"
#include "ui/common/AppContext.hpp"

namespace ruvo {

NetworkRoute NetworkRoute::of(Messenger& messenger) {
  return {&messenger.settings, messenger.tor.get(), [target = QPointer<Messenger>(&messenger)] {
            if (target) target->applyNetworkSettings();
          }};
}

NetworkRoute NetworkRoute::ofContext() { return of(*AppContext::current()->messenger()); }

}  // namespace ruvo
