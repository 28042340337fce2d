/*
 * Both constructors only fix the list's kind to file servers and pass a messenger and a clock on
 * to ServerListModel, which does the work.
 */
#include "ui/settings/FileServerListModel.hpp"

#include "ui/common/AppContext.hpp"

namespace ruvo {

FileServerListModel::FileServerListModel(QObject* parent)
    : ServerListModel(Kind::fileServers, AppContext::current()->messenger(),
                      AppContext::current()->clock(), parent) {}

FileServerListModel::FileServerListModel(Messenger& messenger, const platform::Clock& clock,
                                         QObject* parent)
    : ServerListModel(Kind::fileServers, &messenger, clock, parent) {}

}  // namespace ruvo
