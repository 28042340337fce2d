#pragma once

#include <QtQml/qqmlregistration.h>

#include "ui/settings/ServerListModel.hpp"

namespace ruvo {

// The relays of the settings' relay list, with their health (see ServerListModel). Main thread
// only.
class RelayListModel : public ServerListModel {
  Q_OBJECT
  QML_ELEMENT

 public:
  // Takes the messenger and clock of the app's context.
  explicit RelayListModel(QObject* parent = nullptr);
  // Takes the messenger and the clock, which must outlive the model.
  RelayListModel(Messenger& messenger, const platform::Clock& clock, QObject* parent = nullptr);
};

}  // namespace ruvo
