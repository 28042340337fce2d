/*
 * Checks a signed feed for a newer version and tells the user through alerts. A check starts from
 * the user or from a timer, and both ways lead into runCheck, which awaits fetchFeed, compares the
 * verified feed with the running version and shows the outcome. While a proxy mode is set, the
 * timer's checks are skipped and the user's need a confirmed alert first, because the request
 * itself goes out directly. The checking_ flag spans a whole check, including the wait for that
 * answer, and each path that raises it must lower it again.
 */
#include "app/Updater.hpp"

#include <QJSEngine>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QQmlEngine>
#include <QThread>
#include <QUrl>

#include <QCoroNetworkReply>

#include "ui/common/DialogService.hpp"

namespace ruvo {

namespace {

// Set by the first updater constructed and cleared by that same one's destructor; create hands it
// to QML.
Updater* sharedUpdater = nullptr;

constexpr QStringView httpsPrefix = u"https://";
constexpr qint64 maximumFeedBytes = 64 * 1024;
constexpr std::chrono::seconds feedPatience{20};
constexpr std::size_t publicKeyBytes = 32;

// The feed's URL when its raw text names an https address, else nothing. The scheme is compared
// on the text as written: a URL parser would lower-case "HTTPS:".
std::optional<QUrl> feedAddress(const std::optional<QString>& raw) {
  if (!raw || !raw->startsWith(httpsPrefix)) return std::nullopt;
  QUrl url(*raw, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  return url;
}

// The key's bytes when its text is strict Base64 of exactly 32 bytes, else nothing.
std::optional<QByteArray> publicKeyOf(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  const QByteArray encoded = text->toLatin1();
  // toLatin1 replaces characters outside Latin-1, so the round trip catches text that held any.
  if (QString::fromLatin1(encoded) != *text) return std::nullopt;
  const auto decoded =
      QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
  // Re-encoding gives the text back only when it had no stray characters and its padding.
  if (!decoded || decoded.decoded.toBase64() != encoded) return std::nullopt;
  if (static_cast<std::size_t>(decoded.decoded.size()) != publicKeyBytes) return std::nullopt;
  return decoded.decoded;
}

}  // namespace

// A macro that isn't defined leaves its field at the default, and mayStart then judges whatever
// came out.
Updater::Build Updater::Build::fromBuild() {
  Build build;
#ifdef RUVO_UPDATE_REQUIRE_SIGNED
  build.requireSigned = RUVO_UPDATE_REQUIRE_SIGNED != 0;
#endif
#ifdef RUVO_UPDATE_VERIFY
  build.verify = RUVO_UPDATE_VERIFY != 0;
#endif
#ifdef RUVO_UPDATE_PUBLIC_KEY
  build.publicKey = QStringLiteral(RUVO_UPDATE_PUBLIC_KEY);
#endif
#ifdef RUVO_UPDATE_FEED_URL
  build.feedURL = QStringLiteral(RUVO_UPDATE_FEED_URL);
#endif
  return build;
}

bool Updater::Build::mayStart(const Build& build, bool testHost) {
  if (build.requireSigned != true) return false;
  if (build.verify != true) return false;
  // The key and the address go through the same parsers as in fetchFeed, so a build that passes
  // here won't be stopped there for lack of either.
  if (!publicKeyOf(build.publicKey)) return false;
  if (!feedAddress(build.feedURL)) return false;
  return !testHost;
}

Updater::Updater(Environment environment, QObject* parent)
    : UpdateControls(parent), environment_(std::move(environment)) {
  Q_ASSERT(QThread::currentThread() == thread());
  started_ = Build::mayStart(environment_.build, environment_.isTestHost);
  // A second updater doesn't replace the first as the shared one, and its destructor leaves the
  // pointer alone.
  if (!sharedUpdater) sharedUpdater = this;
  backgroundTimer_.setInterval(environment_.backgroundInterval);
  connect(&backgroundTimer_, &QTimer::timeout, this, [this] { checkInBackground(); });
}

Updater::~Updater() {
  if (sharedUpdater == this) sharedUpdater = nullptr;
}

Updater* Updater::create(QQmlEngine*, QJSEngine*) {
  Q_ASSERT_X(sharedUpdater, "Updater", "the app makes its updater before its screens");
  // Without this the QML engine could take ownership of the singleton and delete an object that
  // C++ code owns.
  QJSEngine::setObjectOwnership(sharedUpdater, QJSEngine::CppOwnership);
  return sharedUpdater;
}

void Updater::setChecksAutomatically(bool on) {
  Q_ASSERT(QThread::currentThread() == thread());
  if (checksAutomatically_ == on) return;
  checksAutomatically_ = on;
  // Only a build that may check at all has a schedule.
  if (on && started_) {
    // The first check comes one full interval after switching on, not at once.
    backgroundTimer_.start();
  } else {
    backgroundTimer_.stop();
  }
  emit checksAutomaticallyChanged();
}

bool Updater::isProxied() const {
  // No reader, or a reader with no mode to give, counts as direct. Any other text than "direct",
  // even an empty one, counts as proxied.
  const std::optional<std::string> mode =
      environment_.proxyModeText ? environment_.proxyModeText() : std::nullopt;
  return mode.value_or("direct") != "direct";
}

// An empty result means the check may go ahead. A user's check is never refused here;
// checkForUpdates asks for confirmation instead.
std::optional<Updater::Refusal> Updater::mayPerformCheck(CheckKind kind) const {
  if (kind == CheckKind::background && isProxied()) {
    return Refusal{QStringLiteral("org.ruvo.Ruvo.updates"), 1,
                   QStringLiteral("Ruvo doesn't check for updates in the background while it "
                                  "connects through Tor.")};
  }
  return std::nullopt;
}

QString Updater::alertTitle() { return QStringLiteral("Check for updates outside Tor?"); }

QString Updater::siteHost() const {
  const auto address = feedAddress(environment_.build.feedURL);
  return address ? address->host() : QString();
}

QString Updater::alertText() const {
  return QStringLiteral("Checking for updates connects to ") + siteHost() +
         QStringLiteral(
             " directly, not through Tor, so your network can see that this computer "
             "checked for Ruvo updates. Your messages still go through Tor.");
}

QString Updater::availableTitle(const QString& version) {
  return QStringLiteral("Ruvo ") + version + QStringLiteral(" is available.");
}

QString Updater::availableText() { return QStringLiteral("Install it with your package manager."); }

QString Updater::upToDateTitle() { return QStringLiteral("You're up to date."); }

QString Updater::failedTitle() { return QStringLiteral("Couldn't check for updates."); }

void Updater::checkForUpdates() {
  Q_ASSERT(QThread::currentThread() == thread());
  if (!canCheckForUpdates()) return;
  // Raised before the alert, so the wait for an answer counts as checking too. From here either
  // runCheck or the cancelled branch below must lower it.
  setChecking(true);
  if (!isProxied()) {
    runCheck(CheckKind::userInitiated);
    return;
  }
  // Only the alert's first button goes on; "Cancel", Escape or no dialogs end it unchecked.
  QPointer<Updater> self(this);
  const auto answered = [self](std::optional<int> button) {
    if (!self) return;
    // An empty optional doesn't equal 0, so a dismissed alert takes the same branch as "Cancel".
    if (button == 0) {
      self->runCheck(CheckKind::userInitiated);
    } else {
      self->setChecking(false);
      emit self->checkFinished();
    }
  };
  if (!environment_.dialogs) {
    answered(std::nullopt);
    return;
  }
  environment_.dialogs->alert(
      DialogService::Alert{alertTitle(),
                           alertText(),
                           {QStringLiteral("Check for Updates"), QStringLiteral("Cancel")},
                           0,
                           1,
                           {}},
      answered);
}

void Updater::setChecking(bool checking) {
  if (checking_ == checking) return;
  checking_ = checking;
  emit canCheckForUpdatesChanged();
}

void Updater::showAlert(const QString& title, const QString& text) {
  if (!environment_.dialogs) return;
  environment_.dialogs->alert(DialogService::Alert{title, text, {QStringLiteral("OK")}, 0, 0, {}},
                              [](std::optional<int>) {});
}

void Updater::checkInBackground() {
  // A set value from mayPerformCheck is a refusal. A skipped tick shows nothing and isn't made up
  // for; the next timeout tries again.
  if (!started_ || checking_ || mayPerformCheck(CheckKind::background)) return;
  setChecking(true);
  runCheck(CheckKind::background);
}

// Callers drop the returned task: the coroutine starts at once and carries on by itself after the
// wait, so it must guard against the updater's end on its own.
QCoro::Task<> Updater::runCheck(CheckKind kind) {
  QPointer<Updater> self(this);
  const std::optional<UpdateFeed> feed = co_await fetchFeed();
  if (!self) co_return;
  // An empty feed stands for every failure alike: no connection, a wrong status, too many bytes, a
  // bad signature or a malformed feed.
  if (feed && isNewer(*feed)) {
    showAlert(availableTitle(feed->version),
              feed->notes.isEmpty() ? availableText()
                                    : availableText() + QStringLiteral("\n\n") + feed->notes);
  } else if (kind == CheckKind::userInitiated) {
    // In the background only news is shown; a failure waits for the next day.
    showAlert(feed ? upToDateTitle() : failedTitle(), QString());
  }
  // Lowered before checkFinished, so that a slot on that signal doesn't find this check still
  // marked as running.
  setChecking(false);
  emit checkFinished();
}

bool Updater::isNewer(const UpdateFeed& feed) const {
  return UpdateFeed::isNewer(feed.version, feed.build, environment_.version,
                             environment_.buildNumber);
}

QCoro::Task<std::optional<UpdateFeed>> Updater::fetchFeed() {
  const auto address = feedAddress(environment_.build.feedURL);
  const auto key = publicKeyOf(environment_.build.publicKey);
  if (!address || !key) co_return std::nullopt;
  if (!network_) {
    network_ = std::make_shared<QNetworkAccessManager>();
    // The maker's server directly, whatever proxy the rest of the process uses.
    network_->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
  }
  // Held here too: an updater gone during the request leaves its manager to this check, and
  // nothing of the updater is touched after the wait.
  const std::shared_ptr<QNetworkAccessManager> network = network_;
  QNetworkRequest request(*address);
  // One request: a redirect is an answer of its own, not followed.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  // Qt takes milliseconds, so 20 s becomes 20000. It limits how long the transfer may go without
  // any bytes, not its total time.
  request.setTransferTimeout(static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(feedPatience).count()));
  // Declared after the manager's pointer, so it is destroyed first: the reply is the manager's
  // child and would otherwise be deleted twice.
  std::unique_ptr<QNetworkReply> reply(network->get(request));
  QNetworkReply* raw = reply.get();
  // Stops a body over 64 KiB while it is still arriving; the abort leaves an error on the reply,
  // which the test after the wait turns into nothing. With the reply as context, the connection
  // ends with it.
  connect(raw, &QNetworkReply::downloadProgress, raw, [raw](qint64 received, qint64) {
    if (received > maximumFeedBytes) raw->abort();
  });
  co_await qCoro(raw).waitForFinished();
  // An unfollowed redirect can finish without a network error, so the status is tested too: a 302
  // ends here.
  if (raw->error() != QNetworkReply::NoError ||
      raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) {
    co_return std::nullopt;
  }
  // Reading one byte past the limit tells a file of exactly 65536 bytes, which is accepted, from a
  // longer one, which gives 65537 and is refused rather than cut short.
  const QByteArray file = raw->read(maximumFeedBytes + 1);
  if (file.size() > maximumFeedBytes) co_return std::nullopt;
  co_return UpdateFeed::verify(file, *key);
}

}  // namespace ruvo
