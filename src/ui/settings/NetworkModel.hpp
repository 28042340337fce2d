#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QStringList>
#include <array>

#include "ui/settings/NetworkRoute.hpp"

namespace ruvo {

// The network tab: how relays and file servers are reached (the route, encrypted DNS on the
// direct route, the SOCKS proxy's address) and the metadata settings. Every control writes its
// setting at once, except the proxy's host and port and the DNS URL, which are written when the
// field is committed (Return or leaving it): a half-typed address would otherwise receive the
// relay connections. While the tab is shown, each change of the route, the DNS choice or the
// proxy's address re-applies the network settings once; metadata changes apply nothing.
// Main thread only.
class NetworkModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // The route picker, in the order Directly, SOCKS proxy, built-in Tor.
  Q_PROPERTY(QStringList routeNames READ routeNames CONSTANT)
  Q_PROPERTY(int routeIndex READ routeIndex WRITE setRouteIndex NOTIFY routeChanged)
  Q_PROPERTY(bool showsDirect READ showsDirect NOTIFY routeChanged)
  Q_PROPERTY(bool showsSocks READ showsSocks NOTIFY routeChanged)
  Q_PROPERTY(bool showsTor READ showsTor NOTIFY routeChanged)
  Q_PROPERTY(QStringList dnsNames READ dnsNames CONSTANT)
  Q_PROPERTY(int dnsIndex READ dnsIndex WRITE setDnsIndex NOTIFY dnsChanged)
  Q_PROPERTY(bool showsDNSURL READ showsDNSURL NOTIFY dnsChanged)
  Q_PROPERTY(QString customDNSURL READ customDNSURL NOTIFY dnsChanged)
  // Why nothing connects while the custom URL is not usable; empty otherwise.
  Q_PROPERTY(QString dnsURLProblem READ dnsURLProblem NOTIFY dnsChanged)
  Q_PROPERTY(QString dnsNote READ dnsNote CONSTANT)
  Q_PROPERTY(QString socksHost READ socksHost NOTIFY socksChanged)
  // The stored port in the user's locale, without digit grouping.
  Q_PROPERTY(QString socksPortText READ socksPortText NOTIFY socksChanged)
  Q_PROPERTY(QStringList retentionNames READ retentionNames CONSTANT)
  Q_PROPERTY(int retentionIndex READ retentionIndex WRITE setRetentionIndex NOTIFY metadataChanged)
  Q_PROPERTY(bool sendReceipts READ sendReceipts WRITE setSendReceipts NOTIFY metadataChanged)
  Q_PROPERTY(bool delayAutomaticReplies READ delayAutomaticReplies WRITE setDelayAutomaticReplies
                 NOTIFY metadataChanged)
  // Whether the tab is on screen: only then do changes re-apply the route.
  Q_PROPERTY(bool shown READ shown WRITE setShown NOTIFY shownChanged)

 public:
  // Takes the route of the app context's messenger.
  explicit NetworkModel(QObject* parent = nullptr);
  explicit NetworkModel(NetworkRoute route, QObject* parent = nullptr);

  // The choices of "Relays keep messages for", in days.
  static constexpr std::array<int, 4> retentionChoices = {1, 3, 7, 14};

  static QStringList routeNames();
  int routeIndex() const;
  void setRouteIndex(int index);
  bool showsDirect() const;
  bool showsSocks() const;
  bool showsTor() const;
  static QStringList dnsNames();
  int dnsIndex() const;
  void setDnsIndex(int index);
  bool showsDNSURL() const;
  QString customDNSURL() const;
  QString dnsURLProblem() const;
  static QString dnsNote();
  QString socksHost() const;
  QString socksPortText() const;
  static QStringList retentionNames();
  // The stored retention's index; a stored value that is not a choice selects none (-1).
  int retentionIndex() const;
  void setRetentionIndex(int index);
  bool sendReceipts() const;
  void setSendReceipts(bool value);
  bool delayAutomaticReplies() const;
  void setDelayAutomaticReplies(bool value);
  bool shown() const noexcept { return shown_; }
  void setShown(bool shown);

  // Each takes the field's text as committed and stores it (a port that is not a whole number in
  // the user's locale is refused and the stored one shown again).
  Q_INVOKABLE void commitSocksHost(const QString& text);
  Q_INVOKABLE void commitSocksPort(const QString& text);
  Q_INVOKABLE void commitDNSURL(const QString& text);

 signals:
  void routeChanged();
  void dnsChanged();
  void socksChanged();
  void metadataChanged();
  void shownChanged();

 private:
  void settingChanged(AppSettings::Key key);

  NetworkRoute route_;
  bool shown_ = true;
};

}  // namespace ruvo
