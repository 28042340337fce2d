#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/UpdateFeed.hpp"
#include "ui/common/UpdateControls.hpp"

class QNetworkAccessManager;
class QQmlEngine;
class QJSEngine;

namespace ruvo {

class DialogService;

// Software updates as an announcement only: the maker's signed feed (app/UpdateFeed.hpp) says
// which version is newest, and a dialog tells the user to install it with the package manager.
// Nothing is downloaded or run. A build without a feed and a key (a distribution's build) never
// checks: its updates come from the distribution. Because a check connects to the maker's server
// directly, it is never made while the app's traffic goes through Tor or a proxy unless the user
// agrees, and background checks are refused then. One per process, owned by the app; the QML
// singleton is that one. Main thread only.
class Updater : public UpdateControls {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
  Q_PROPERTY(bool checksAutomatically READ checksAutomatically WRITE setChecksAutomatically NOTIFY
                 checksAutomaticallyChanged)

 public:
  // The build's update settings (CMake options of the same names; absent when not given).
  struct Build {
    std::optional<bool> requireSigned;  // RUVO_UPDATE_REQUIRE_SIGNED
    std::optional<bool> verify;         // RUVO_UPDATE_VERIFY
    std::optional<QString> publicKey;   // RUVO_UPDATE_PUBLIC_KEY: Base64 of 32 bytes
    std::optional<QString> feedURL;     // RUVO_UPDATE_FEED_URL: an https URL
    // Takes nothing; returns the settings this build was made with.
    static Build fromBuild();
    // Takes the settings and whether the process is a test host; returns whether checks may ever
    // run: both flags true, a key of exactly 32 bytes in strict Base64, an "https" URL (the
    // scheme compared as written), and no test host.
    static bool mayStart(const Build& build, bool testHost);
  };
  // Why a check was refused.
  struct Refusal {
    QString domain;
    int code = 0;
    QString text;
    bool operator==(const Refusal&) const = default;
  };
  enum class CheckKind { userInitiated, background };
  struct Environment {
    Build build;
    bool isTestHost = false;
    // This app's version and build number (the build may be empty).
    QString version;
    QString buildNumber;
    // Reads the stored route setting's raw text ("proxyMode"), nothing when it is not stored.
    std::function<std::optional<std::string>()> proxyModeText;
    // Where the dialogs go; may be set later, before the first check.
    DialogService* dialogs = nullptr;
    // The time between background checks.
    std::chrono::milliseconds backgroundInterval = std::chrono::hours(24);
  };

  // The settings-file key that keeps the automatic-check switch.
  static constexpr const char* checksAutomaticallyKey = "automaticUpdateChecks";

  // Takes the surroundings; decides once whether checks may ever run.
  explicit Updater(Environment environment, QObject* parent = nullptr);
  ~Updater() override;

  static Updater* create(QQmlEngine* engine, QJSEngine* script);

  bool checksAtAll() const override { return started_; }
  QString siteHost() const override;
  bool canCheckForUpdates() const override { return started_ && !checking_; }
  bool checksAutomatically() const override { return checksAutomatically_; }
  // Takes whether to check in the background, once a day (the settings window sets it).
  void setChecksAutomatically(bool on) override;
  void setDialogs(DialogService& dialogs) noexcept { environment_.dialogs = &dialogs; }

  // Takes nothing; whether the app's traffic goes through Tor or a proxy: the stored route is
  // anything but exactly "direct" (no stored route reads as direct).
  bool isProxied() const;
  // Takes the kind of check; returns why it may not run now, or nothing when it may. Background
  // checks are refused while proxied; a user's check was agreed to in the alert.
  std::optional<Refusal> mayPerformCheck(CheckKind kind) const;

  // Takes nothing; the user's check: while proxied, an alert asks first ("Cancel" ends it with no
  // request); then one request for the feed and a dialog with the answer.
  Q_INVOKABLE void checkForUpdates() override;

  static QString alertTitle();
  // The alert's text, naming the feed's host.
  QString alertText() const;
  static QString availableTitle(const QString& version);
  static QString availableText();
  static QString upToDateTitle();
  static QString failedTitle();

 signals:
  // A check has ended and shown its answer (or, in the background, found nothing to show).
  void checkFinished();

 private:
  // Takes nothing; the scheduled check, unless refused or one is running.
  void checkInBackground();
  // Takes the kind of check (already allowed, `checking` set); fetches the feed and shows the
  // news, or for the user also that there is none or that the check failed.
  QCoro::Task<> runCheck(CheckKind kind);
  // Takes nothing; fetches the feed with one request outside every proxy and checks its signature.
  // Returns the feed, or nothing when it could not be fetched or is not the maker's.
  QCoro::Task<std::optional<UpdateFeed>> fetchFeed();
  bool isNewer(const UpdateFeed& feed) const;
  void setChecking(bool checking);
  void showAlert(const QString& title, const QString& text);

  Environment environment_;
  bool started_ = false;
  bool checking_ = false;
  bool checksAutomatically_ = false;
  std::shared_ptr<QNetworkAccessManager> network_;
  QTimer backgroundTimer_;
};

}  // namespace ruvo
