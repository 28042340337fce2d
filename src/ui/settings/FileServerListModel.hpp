#pragma once

#include <QtQml/qqmlregistration.h>

#include "ui/settings/ServerListModel.hpp"

namespace ruvo {

// The file servers of the settings' file-server list, with their health (see ServerListModel). Main
// thread only.
class FileServerListModel : public ServerListModel {
  Q_OBJECT
  QML_ELEMENT

 public:
  // Takes the messenger and clock of the app's context.
  explicit FileServerListModel(QObject* parent = nullptr);
  // Takes the messenger and the clock, which must outlive the model.
  FileServerListModel(Messenger& messenger, const platform::Clock& clock,
                      QObject* parent = nullptr);
};

}  // namespace ruvo
