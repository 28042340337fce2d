#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "relay/ProxySetting.hpp"
#include "relay/RelayDocument.hpp"
#include "relay/RelayEnvironment.hpp"

namespace ruvo {

class AppSettings;
class LocaleFormat;
class Messenger;

// The server information sheet for one relay or file server: who runs it (the built-in facts,
// else the signed list's), what a relay says about itself (its information document, fetched
// once through the relay pool's proxy), and what the server can and can't see on the current
// route. It changes nothing. Follows the route and the stored list while shown. Links get a row
// only when they are http or https. Main thread only.
class ServerInfoModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString url READ url WRITE setUrl NOTIFY urlChanged)
  Q_PROPERTY(Kind kind READ kind WRITE setKind NOTIFY urlChanged)
  Q_PROPERTY(QString kindText READ kindText NOTIFY urlChanged)
  Q_PROPERTY(QString headerSymbol READ headerSymbol NOTIFY urlChanged)
  Q_PROPERTY(bool isRelay READ isRelay NOTIFY urlChanged)
  // Section 1: the facts, or a text for a server without any, and the footer (empty: none).
  Q_PROPERTY(bool hasFacts READ hasFacts NOTIFY changed)
  Q_PROPERTY(QString operatorName READ operatorName NOTIFY changed)
  Q_PROPERTY(QString hosting READ hosting NOTIFY changed)
  Q_PROPERTY(QString country READ country NOTIFY changed)
  // A link's text; empty when there is none worth a row.
  Q_PROPERTY(QString website READ website NOTIFY changed)
  Q_PROPERTY(QString terms READ terms NOTIFY changed)
  Q_PROPERTY(QString note READ note NOTIFY changed)
  Q_PROPERTY(QString noFactsText READ noFactsText CONSTANT)
  Q_PROPERTY(QString factsFooter READ factsFooter NOTIFY changed)
  // Section 2 (relays only): the fetch runs while `loading`; then the document's fields.
  Q_PROPERTY(bool loading READ loading NOTIFY documentChanged)
  Q_PROPERTY(bool hasDocument READ hasDocument NOTIFY documentChanged)
  Q_PROPERTY(QString noDocumentText READ noDocumentText CONSTANT)
  Q_PROPERTY(bool hasName READ hasName NOTIFY documentChanged)
  Q_PROPERTY(QString name READ name NOTIFY documentChanged)
  Q_PROPERTY(bool hasDescription READ hasDescription NOTIFY documentChanged)
  Q_PROPERTY(QString description READ description NOTIFY documentChanged)
  Q_PROPERTY(bool hasContact READ hasContact NOTIFY documentChanged)
  Q_PROPERTY(QString contact READ contact NOTIFY documentChanged)
  Q_PROPERTY(bool hasSoftware READ hasSoftware NOTIFY documentChanged)
  Q_PROPERTY(QString software READ software NOTIFY documentChanged)
  Q_PROPERTY(QString termsOfService READ termsOfService NOTIFY documentChanged)
  Q_PROPERTY(QString privacyPolicy READ privacyPolicy NOTIFY documentChanged)
  // Sections 3 to 5.
  Q_PROPERTY(QStringList canSee READ canSee NOTIFY changed)
  Q_PROPERTY(QString routeFooter READ routeFooter NOTIFY changed)
  Q_PROPERTY(QStringList cantSee READ cantSee NOTIFY urlChanged)
  Q_PROPERTY(QString keepsCopiesText READ keepsCopiesText CONSTANT)

 public:
  // Capitalised: QML reaches enum values only by upper-case names.
  enum class Kind { Relay, FileServer };
  Q_ENUM(Kind)
  enum class Route { Direct, BuiltInTor, CustomSocks };

  // The month the built-in facts were researched.
  static constexpr const char* researchMonth = "November 2026";

  // Takes the messenger of the app's context.
  explicit ServerInfoModel(QObject* parent = nullptr);
  // Takes the settings (they outlive the model), the relay pool's current proxy and what the
  // fetch takes from the outside world.
  ServerInfoModel(AppSettings& settings, std::function<ProxySetting()> proxy,
                  RelayEnvironment environment = {}, QObject* parent = nullptr);
  ~ServerInfoModel() override;

  // Takes a link's text; returns whether it gets a row: an http or https URL with a host.
  static bool isShownLink(const std::optional<std::string>& link);

  const QString& url() const noexcept { return url_; }
  void setUrl(const QString& url);
  Kind kind() const noexcept { return kind_; }
  void setKind(Kind kind);
  QString kindText() const;
  QString headerSymbol() const;
  bool isRelay() const noexcept { return kind_ == Kind::Relay; }
  Route route() const;

  bool hasFacts() const { return facts().has_value(); }
  QString operatorName() const;
  QString hosting() const;
  QString country() const;
  QString website() const;
  QString terms() const;
  QString note() const;
  static QString noFactsText();
  QString factsFooter() const;

  bool loading() const noexcept { return loading_; }
  bool hasDocument() const noexcept { return published_.has_value(); }
  static QString noDocumentText();
  bool hasName() const { return published_ && published_->name; }
  QString name() const;
  bool hasDescription() const { return published_ && published_->description; }
  QString description() const;
  bool hasContact() const { return published_ && published_->contact; }
  QString contact() const;
  bool hasSoftware() const { return published_ && published_->software; }
  QString software() const;
  QString termsOfService() const;
  QString privacyPolicy() const;

  QStringList canSee() const;
  QString routeFooter() const;
  QStringList cantSee() const;
  static QString keepsCopiesText();

  // Takes nothing; fetches a relay's document, once for the life of the model (the sheet calls it
  // when it appears). A file server is never asked.
  Q_INVOKABLE void load();
  // Takes a link the sheet shows; hands its raw text to the desktop's browser.
  Q_INVOKABLE void openLink(const QString& link) const;

 signals:
  void urlChanged();
  void changed();
  void documentChanged();

 private:
  std::optional<ServerInfo> facts() const;
  void setLoading(bool loading);

  AppSettings* settings_;
  std::function<ProxySetting()> proxy_;
  RelayEnvironment environment_;
  std::unique_ptr<LocaleFormat> format_;
  QString url_;
  Kind kind_ = Kind::Relay;
  bool started_ = false;
  bool loading_ = false;
  std::optional<RelayDocument> published_;
};

}  // namespace ruvo
