/*
 * Fixes the shared server list model to the relay kind, with messenger and clock from the app
 * context or from the caller.
 */
#include "ui/settings/RelayListModel.hpp"

#include "ui/common/AppContext.hpp"

namespace ruvo {

RelayListModel::RelayListModel(QObject* parent)
    : ServerListModel(Kind::relays, AppContext::current()->messenger(),
                      AppContext::current()->clock(), parent) {}

RelayListModel::RelayListModel(Messenger& messenger, const platform::Clock& clock, QObject* parent)
    : ServerListModel(Kind::relays, &messenger, clock, parent) {}

}  // namespace ruvo
