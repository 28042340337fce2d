/*
 * Fills the controller's function table with the component's C functions; the entries are
 * positional and follow the member order.
 */
#include "tor/service/TorFunctions.hpp"

#include "tor/client/ruvo_tor.h"
#include "tor/transports/ruvo_pt.h"

namespace ruvo {

TorFunctions TorFunctions::component() {
  return TorFunctions{ruvo_tor_start, ruvo_tor_set_bridges, ruvo_tor_progress, ruvo_tor_last_error,
                      ruvo_pt_start,  ruvo_pt_last_error,   ruvo_tor_stop,     ruvo_pt_stop};
}

}  // namespace ruvo
