#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "tor/service/TorService.hpp"

namespace ruvo {

class Messenger;
class Router;

// The status pinned under the chat list: a coloured dot and how many of the relays in use are
// connected, and while the route is the built-in Tor a row with Tor's state that opens the
// network settings. Follows the pool's connections, the proxy mode and Tor's state. Main thread
// only.
class RelayStatusModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(int connected READ connected NOTIFY relaysChanged)
  Q_PROPERTY(int total READ total NOTIFY relaysChanged)
  Q_PROPERTY(QColor dotColor READ dotColor NOTIFY relaysChanged)
  Q_PROPERTY(QString statusText READ statusText NOTIFY relaysChanged)
  Q_PROPERTY(bool showsTor READ showsTor NOTIFY torChanged)
  Q_PROPERTY(QString torText READ torText NOTIFY torChanged)
  // The freedesktop icon before the Tor text; empty while starting, when a progress bar stands
  // there instead.
  Q_PROPERTY(QString torIcon READ torIcon NOTIFY torChanged)
  Q_PROPERTY(QColor torIconColor READ torIconColor NOTIFY torChanged)
  // Tor's bootstrap progress while it starts (0 to 100); -1 otherwise.
  Q_PROPERTY(int torPercent READ torPercent NOTIFY torChanged)
  // The relays of the settings, in their order; each opens its information sheet.
  Q_PROPERTY(QStringList relayURLs READ relayURLs NOTIFY relayURLsChanged)

 public:
  static inline const QColor green{0x34, 0xa8, 0x53};
  static inline const QColor orange{0xf0, 0x8c, 0x00};
  static inline const QColor gray{0x8e, 0x8e, 0x93};

  // Takes the messenger and router of the app's context.
  explicit RelayStatusModel(QObject* parent = nullptr);
  RelayStatusModel(Messenger& messenger, Router& router, QObject* parent = nullptr);

  int connected() const noexcept { return connected_; }
  int total() const noexcept { return total_; }
  QColor dotColor() const;
  QString statusText() const;
  bool showsTor() const;
  QString torText() const;
  QString torIcon() const;
  QColor torIconColor() const;
  int torPercent() const;

  // The Tor row clicked: the settings window comes to the front on its network tab.
  Q_INVOKABLE void openTorSettings();
  // Takes one of `relayURLs`; asks for that relay's information sheet.
  Q_INVOKABLE void showRelayInfo(const QString& url);
  QStringList relayURLs() const;

  // Takes Tor's state; returns the Tor row's text without a bridge route.
  static QString torStatusText(const TorService::State& state);

 signals:
  void relaysChanged();
  void torChanged();
  void relayURLsChanged();

 private:
  void readRelays();

  QPointer<Messenger> messenger_;
  QPointer<Router> router_;
  int connected_ = 0;
  int total_ = 0;
};

}  // namespace ruvo
