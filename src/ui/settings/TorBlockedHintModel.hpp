#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include "ui/settings/NetworkRoute.hpp"

namespace ruvo {

// The hint shown while Tor may be blocked and the user chose never to use bridges, with a button
// that switches to Snowflake. Follows the Tor service and the bridge setting. Main thread only.
class TorBlockedHintModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)

 public:
  // Takes the route of the app context's messenger.
  explicit TorBlockedHintModel(QObject* parent = nullptr);
  explicit TorBlockedHintModel(NetworkRoute route, QObject* parent = nullptr);

  bool shown() const;

  // The button: stores the Snowflake bridge mode, then re-applies the route.
  Q_INVOKABLE void trySnowflake();

 signals:
  void shownChanged();

 private:
  NetworkRoute route_;
};

}  // namespace ruvo
