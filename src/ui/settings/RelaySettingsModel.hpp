#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>

#include "ui/settings/ServerInfoModel.hpp"

namespace ruvo {

class Messenger;

// The relay tab's own state and actions: the relay being typed and whether it may be added,
// removing a relay, restoring the built-in relays, the health check of every server ("Check
// Now" while none runs), the automatic-maintenance switch, and the server whose information
// sheet is open (set by the info buttons of the relay and the file-server rows alike). The lists
// themselves are RelayListModel, FileServerListModel and RemovalListModel. Every change goes
// through the messenger or the settings, which store it at once. Main thread only.
class RelaySettingsModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString newRelay READ newRelay WRITE setNewRelay NOTIFY newRelayChanged)
  Q_PROPERTY(bool addEnabled READ addEnabled NOTIFY newRelayChanged)
  Q_PROPERTY(bool checking READ checking NOTIFY checkingChanged)
  Q_PROPERTY(QString checkNowText READ checkNowText NOTIFY checkingChanged)
  Q_PROPERTY(bool autoReplaceRelays READ autoReplaceRelays WRITE setAutoReplaceRelays NOTIFY
                 autoReplaceRelaysChanged)
  Q_PROPERTY(bool hasInspected READ hasInspected NOTIFY inspectedChanged)
  Q_PROPERTY(QString inspectedUrl READ inspectedUrl NOTIFY inspectedChanged)
  Q_PROPERTY(ruvo::ServerInfoModel::Kind inspectedKind READ inspectedKind NOTIFY inspectedChanged)
  Q_PROPERTY(QString footerText READ footerText CONSTANT)
  Q_PROPERTY(QString maintenanceNote READ maintenanceNote CONSTANT)
  Q_PROPERTY(QString placeholder READ placeholder CONSTANT)
  Q_PROPERTY(QString listedText READ listedText CONSTANT)

 public:
  // Takes the messenger of the app's context.
  explicit RelaySettingsModel(QObject* parent = nullptr);
  // Takes the messenger (none: nothing to change), which must outlive the model.
  explicit RelaySettingsModel(Messenger* messenger, QObject* parent = nullptr);

  // Takes typed text; returns it without the spaces (every Unicode space separator) and tabs at
  // either end. Line breaks stay.
  static QString trimmedAddress(const QString& typed);

  const QString& newRelay() const noexcept { return newRelay_; }
  void setNewRelay(const QString& text);
  // A valid relay address once trimmed.
  bool addEnabled() const;
  bool checking() const;
  QString checkNowText() const;
  bool autoReplaceRelays() const;
  void setAutoReplaceRelays(bool on);
  bool hasInspected() const noexcept { return !inspectedUrl_.isEmpty(); }
  const QString& inspectedUrl() const noexcept { return inspectedUrl_; }
  ServerInfoModel::Kind inspectedKind() const noexcept { return inspectedKind_; }
  static QString footerText();
  static QString maintenanceNote();
  static QString placeholder();
  static QString listedText();

  // Takes nothing; adds the typed relay (trimmed) at the end of the list and empties the field.
  // An invalid address or one already listed changes nothing, the text stays.
  Q_INVOKABLE void addRelay();
  // Takes a URL; hands the list without every entry equal to it to the messenger.
  Q_INVOKABLE void removeRelay(const QString& url);
  // Takes nothing; puts back the built-in relays (the file servers stay as they are).
  Q_INVOKABLE void restoreDefaults();
  // Takes nothing; starts a health check of every relay and file server. One that is already
  // running, or an offline route, leaves everything as it is.
  Q_INVOKABLE void checkNow();
  // Takes a server's URL and kind; opens its information sheet.
  Q_INVOKABLE void inspect(const QString& url, ruvo::ServerInfoModel::Kind kind);
  // Takes nothing; the sheet was dismissed.
  Q_INVOKABLE void dismissInspected();

 signals:
  void newRelayChanged();
  void checkingChanged();
  void autoReplaceRelaysChanged();
  void inspectedChanged();

 private:
  QPointer<Messenger> messenger_;
  QString newRelay_;
  QString inspectedUrl_;
  ServerInfoModel::Kind inspectedKind_ = ServerInfoModel::Kind::Relay;
};

}  // namespace ruvo
