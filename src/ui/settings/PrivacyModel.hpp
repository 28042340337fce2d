#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <optional>

#include "messenger/AppSettings.hpp"
#include "tor/service/TorService.hpp"

namespace ruvo {

// The privacy tab: what the user's network, the relays and this computer can and cannot learn.
// Only the first section changes: it follows the route, the bridge setting, Tor's bridge route and
// (on the direct route) whether name lookups are encrypted. It changes nothing. Main thread only.
class PrivacyModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString networkHeader READ networkHeader CONSTANT)
  Q_PROPERTY(QStringList networkLines READ networkLines NOTIFY changed)
  // Whether traffic leaves through Tor or a proxy (the update section's wording).
  Q_PROPERTY(bool throughTor READ throughTor NOTIFY changed)
  Q_PROPERTY(QString relaysSeeHeader READ relaysSeeHeader CONSTANT)
  Q_PROPERTY(QStringList relaysSee READ relaysSee CONSTANT)
  Q_PROPERTY(QString relaysCantSeeHeader READ relaysCantSeeHeader CONSTANT)
  Q_PROPERTY(QStringList relaysCantSee READ relaysCantSee CONSTANT)
  Q_PROPERTY(QString computerHeader READ computerHeader CONSTANT)
  Q_PROPERTY(QStringList computerLines READ computerLines CONSTANT)

 public:
  // Takes the settings and Tor service of the app context's messenger.
  explicit PrivacyModel(QObject* parent = nullptr);
  // Takes the settings and the Tor service, which outlive the model.
  PrivacyModel(AppSettings& settings, TorService& tor, QObject* parent = nullptr);

  // Takes the settings and Tor's bridge route; returns the name of the bridge transport in use,
  // or nothing: none off the Tor route; Tor's own route when it has one (the configured
  // transport for own bridges); without one, the configured transport unless the mode is
  // automatic or never.
  static std::optional<QString> activeTransport(const AppSettings& settings,
                                                const std::optional<TorBridges::Route>& route);
  // Takes the settings and Tor's bridge route; returns the first section's sentences.
  static QStringList networkLines(const AppSettings& settings,
                                  const std::optional<TorBridges::Route>& route);

  static QString networkHeader();
  QStringList networkLines() const;
  bool throughTor() const;
  static QString relaysSeeHeader();
  static QStringList relaysSee();
  static QString relaysCantSeeHeader();
  static QStringList relaysCantSee();
  static QString computerHeader();
  static QStringList computerLines();

 signals:
  void changed();

 private:
  QPointer<AppSettings> settings_;
  QPointer<TorService> tor_;
};

}  // namespace ruvo
