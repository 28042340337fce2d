/*
 * Answers one server's information sheet from three sources read on demand: the built-in facts,
 * the stored server list and the document a relay publishes. The getters build their texts afresh
 * at each call from url_, kind_, the settings and published_, so state lives in few fields and the
 * signals only tell the view to read again. The URL and kind have to be set before load(), which
 * starts the one asynchronous step and fills published_ when it ends. Whatever should be clickable
 * goes through isShownLink(), both when it is shown and when it is opened.
 */
#include "ui/settings/ServerInfoModel.hpp"

#include <QCoroTask>
#include <QThread>
#include <QUrl>

#include "messenger/AppSettings.hpp"
#include "messenger/Messenger.hpp"
#include "relay/RelayPool.hpp"
#include "platform/system/UrlOpener.hpp"
#include "relay/ServerInfo.hpp"
#include "ui/common/AppContext.hpp"
#include "ui/common/DesktopTexts.hpp"
#include "ui/common/LocaleFormat.hpp"

namespace ruvo {

namespace {

// A missing value and an empty one both give an empty string; where the difference matters, the
// has... getters look at the optional itself.
QString text(const std::optional<std::string>& value) {
  return QString::fromStdString(value.value_or(std::string()));
}

QString link(const std::optional<std::string>& value) {
  return ServerInfoModel::isShownLink(value) ? text(value) : QString();
}

// Takes the fetch and what to do with its document; runs the fetch to its end.
QCoro::Task<> awaitDocument(QCoro::Task<std::optional<RelayDocument>> fetch,
                            std::function<void(std::optional<RelayDocument>)> done) {
  // Both parameters are taken by value, so the coroutine's own frame keeps the fetch and the
  // callback alive while it is suspended, after the caller has returned.
  done(co_await std::move(fetch));
}

}  // namespace

// Needs a current AppContext with a messenger, since both are dereferenced at once. The proxy is
// passed as a function, not a value, so load() gets the one in force when it runs.
ServerInfoModel::ServerInfoModel(QObject* parent)
    : ServerInfoModel(
          AppContext::current()->messenger()->settings,
          [messenger = QPointer<Messenger>(AppContext::current()->messenger())] {
            // The messenger can go away before the function is called; the QPointer is then null
            // and the fetch gets the offline setting instead of a dangling pointer.
            return messenger ? messenger->relays->proxy() : ProxySetting::offline();
          },
          RelayEnvironment::system(), parent) {}

ServerInfoModel::ServerInfoModel(AppSettings& settings, std::function<ProxySetting()> proxy,
                                 RelayEnvironment environment, QObject* parent)
    : QObject(parent),
      settings_(&settings),
      proxy_(std::move(proxy)),
      environment_(std::move(environment)),
      format_(std::make_unique<LocaleFormat>()) {
  // Sections 1 and 3 follow the route and the stored list; the document is not fetched again.
  connect(&settings, &AppSettings::changed, this, [this](AppSettings::Key key) {
    // The proxy mode decides route(), and with it canSee() and routeFooter(); the list feeds
    // facts() and factsFooter(). Other keys change none of these texts.
    if (key == AppSettings::Key::proxyMode || key == AppSettings::Key::serverList) emit changed();
  });
}

// Defined here because the header only forward-declares LocaleFormat, and the unique_ptr needs the
// complete type to delete it.
ServerInfoModel::~ServerInfoModel() = default;

// Three tests in a row: a value is present, its text begins with a web scheme, and it parses
// strictly to a URL with a host.
bool ServerInfoModel::isShownLink(const std::optional<std::string>& link) {
  if (!link) return false;
  // The scheme is judged on the raw text: a parser would rewrite it first.
  const QString raw = QString::fromStdString(*link);
  if (!raw.startsWith(QLatin1String("https://"), Qt::CaseInsensitive) &&
      !raw.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)) {
    return false;
  }
  const QUrl parsed(raw, QUrl::StrictMode);
  return parsed.isValid() && !parsed.host().isEmpty();
}

// Setting the same URL again emits nothing. A new one needs both signals, because the facts are
// announced by changed() and not by urlChanged().
void ServerInfoModel::setUrl(const QString& url) {
  if (url == url_) return;
  url_ = url;
  emit urlChanged();
  emit changed();
}

void ServerInfoModel::setKind(Kind kind) {
  if (kind == kind_) return;
  kind_ = kind;
  // urlChanged() is also the notifier of the kind, its text, its symbol and cantSee(); changed()
  // is needed as well because canSee() branches on the kind.
  emit urlChanged();
  emit changed();
}

QString ServerInfoModel::kindText() const {
  return isRelay() ? tr("Relay") : tr("File server");
}

QString ServerInfoModel::headerSymbol() const {
  return isRelay() ? QStringLiteral("antenna.radiowaves.left.and.right")
                   : QStringLiteral("externaldrive.connected.to.line.below");
}

ServerInfoModel::Route ServerInfoModel::route() const {
  switch (settings_->proxyMode()) {
    case AppSettings::ProxyMode::direct:
      return Route::Direct;
    case AppSettings::ProxyMode::builtInTor:
      return Route::BuiltInTor;
    case AppSettings::ProxyMode::customSOCKS:
      return Route::CustomSocks;
  }
  // Reached only by a mode outside the three cases. It is told as Direct, the route whose texts
  // promise the least privacy.
  return Route::Direct;
}

// Looks the server up by the exact text of url_, without normalising it here. The getters below
// each call this again, so a changed list shows at their next read without any cache to clear.
std::optional<ServerInfo> ServerInfoModel::facts() const {
  const std::string url = url_.toStdString();
  const auto& known = ServerInfo::known();
  // A built-in entry wins over one from the stored list for the same URL; factsFooter() keeps to
  // the same order, so the footer names the source of the facts above it.
  if (const auto found = known.find(url); found != known.end()) return found->second;
  return settings_->serverList().serverInfo(url);
}

QString ServerInfoModel::operatorName() const {
  const auto info = facts();
  return info ? QString::fromStdString(info->operatorName) : QString();
}

QString ServerInfoModel::hosting() const {
  const auto info = facts();
  return info ? QString::fromStdString(info->hosting) : QString();
}

QString ServerInfoModel::country() const {
  const auto info = facts();
  return info ? QString::fromStdString(info->country) : QString();
}

// May be empty although hasFacts() is true: the entry can lack a website, or hold one that
// isShownLink() turns down.
QString ServerInfoModel::website() const {
  const auto info = facts();
  return info ? link(info->website) : QString();
}

QString ServerInfoModel::terms() const {
  const auto info = facts();
  return info ? link(info->terms) : QString();
}

QString ServerInfoModel::note() const {
  const auto info = facts();
  return info ? text(info->note) : QString();
}

QString ServerInfoModel::noFactsText() {
  return tr("You added this server. Ruvo has no information about who runs it or where.");
}

// Has three outcomes: the signed list's text with its date, the research text for other servers
// with facts, or an empty string, which means no footer.
QString ServerInfoModel::factsFooter() const {
  const std::string url = url_.toStdString();
  // A built-in server skips the list's text even if the list has a first-seen date for it.
  if (!ServerInfo::known().contains(url)) {
    const auto& firstSeen = settings_->serverList().firstSeen();
    if (const auto seen = firstSeen.find(url); seen != firstSeen.end()) {
      // The sentence is joined around the date, so the first piece must keep its trailing space in
      // a translation and the last must begin with the full stop. The text names a Mac and goes
      // through DesktopTexts::adapt, as the rows of cantSee() do.
      return DesktopTexts::adapt(
          tr("From Ruvo's signed list of extra backups, which reached this Mac on ") +
          format_->dateWithSkeleton(seen->second, QStringLiteral("yMMMd")) +
          tr(". These details are what Ruvo's developer found out about the server. Ruvo uses at "
             "most one listed relay and one listed file server, only through Tor or a proxy, so "
             "it never sees your IP address."));
    }
  }
  // A server without facts gets noFactsText() as its section's text, so there is no source to name
  // here.
  if (!hasFacts()) return {};
  return tr("Researched ") + QLatin1String(researchMonth) +
         tr(" from the server's own published information and the public IP registries. "
            "Operators can change; Ruvo never puts two default servers in the same operator's "
            "hands.");
}

QString ServerInfoModel::noDocumentText() {
  return tr("This relay doesn't publish information about itself, or couldn't be reached.");
}

// Empty until the document has arrived, and also when the relay gives no name; hasName() is true
// only for a name that is present.
QString ServerInfoModel::name() const { return published_ ? text(published_->name) : QString(); }

QString ServerInfoModel::description() const {
  return published_ ? text(published_->description) : QString();
}

QString ServerInfoModel::contact() const {
  return published_ ? text(published_->contact) : QString();
}

QString ServerInfoModel::software() const {
  if (!published_) return {};
  const QString whole = text(published_->software);
  // Keeps what follows the last slash: in "host/tools/relayd" that slash is at index 10, so
  // mid(11) gives "relayd". Without a slash lastIndexOf() returns -1, and mid(0) keeps the whole
  // text.
  return whole.mid(whole.lastIndexOf(QLatin1Char('/')) + 1);
}

// The relay writes this value itself, so it passes the same link test as the facts' links before
// it gets a row.
QString ServerInfoModel::termsOfService() const {
  return published_ ? link(published_->terms_of_service) : QString();
}

QString ServerInfoModel::privacyPolicy() const {
  return published_ ? link(published_->privacy_policy) : QString();
}

// Rows come in a fixed order: what the address reveals, what is stored, then what can be linked
// together. A relay gives four rows on each route, a file server three.
QStringList ServerInfoModel::canSee() const {
  // Read once, so that both switches below describe the same route.
  const Route way = route();
  QStringList rows;
  switch (way) {
    case Route::Direct:
      rows << tr("Your IP address (roughly where you are and who your internet provider is), and "
                 "when Ruvo is running.");
      break;
    case Route::BuiltInTor:
      rows << tr("A Tor exit address, never your own IP address, and when you're connected.");
      break;
    case Route::CustomSocks:
      rows << tr("The address your proxy connects from, and when you're connected.");
      break;
  }
  if (isRelay()) {
    // A message's own time stamp is set back by up to 48 hours, but the relay sees it arrive.
    rows << tr("Encrypted messages: their padded size, and when they arrive.");
    // These rows state how addresses are asked for on each route: chat by chat when direct, a few
    // at a time with decoys otherwise. If that behaviour changes, the texts have to change with
    // it.
    switch (way) {
      case Route::Direct:
        rows << tr("That a message posted from one IP address was picked up by another. If "
                   "neither of you uses Tor, that can link your two IP addresses.")
             << tr("How many chats you have open, and which addresses belong to each: Ruvo "
                   "listens for each chat separately.");
        break;
      case Route::BuiltInTor:
        rows << tr("That a message was delivered to an address someone was listening on, but "
                   "not who either side is.")
             << tr("Nothing that links your chats, or one chat's messages, together: addresses "
                   "are asked for a few at a time, mixed with decoys, each over its own Tor "
                   "circuit.");
        break;
      case Route::CustomSocks:
        rows << tr("That a message posted from one address was picked up from another: the "
                   "addresses your proxy and the other side's connect from.")
             << tr("Which addresses are asked for from one proxy address: Ruvo asks for a few at "
                   "a time, mixed with decoys, each on a connection of its own.");
        break;
    }
  } else {
    rows << tr("Encrypted file parts: their rounded size, and when they were uploaded and "
               "downloaded.");
    switch (way) {
      case Route::Direct:
        rows << tr("That the person who downloaded a file is the one it was uploaded for. If "
                   "neither of you uses Tor, that can link your two IP addresses.");
        break;
      case Route::BuiltInTor:
        rows << tr("That one Tor user uploaded something another Tor user downloaded, but not "
                   "who either is.");
        break;
      case Route::CustomSocks:
        rows << tr("That something uploaded from one address was downloaded from another: the "
                   "addresses your proxy and the other side's connect from.");
        break;
    }
  }
  return rows;
}

QString ServerInfoModel::routeFooter() const {
  switch (route()) {
    case Route::Direct:
      return tr("You're connecting directly. Turn on Tor in Network settings to hide your IP "
                "address.");
    case Route::BuiltInTor:
      // Joined from three translated pieces to "You're connecting through built-in Tor."; the
      // space before the route's name belongs to the first piece.
      return tr("You're connecting through ") + tr("built-in Tor") + tr(".");
    case Route::CustomSocks:
      return tr("You're connecting through ") + tr("a SOCKS proxy") + tr(".");
  }
  return {};
}

// Depends on the kind alone and not on the route, which is why its property is notified by
// urlChanged().
QStringList ServerInfoModel::cantSee() const {
  QStringList rows;
  if (isRelay()) {
    rows << tr("What any message says: everything is end-to-end encrypted, with keys only on "
               "your Macs.")
         << tr("Names, or who you are: Ruvo has no accounts, phone numbers or usernames.")
         << tr("Which messages belong to the same chat: every message goes to a new address and "
               "is signed by a key used once.")
         << tr("Anything later, even with a quantum computer: the keys mix in ML-KEM-768.");
  } else {
    rows << tr("What's in the file, its name or its type: it's encrypted on your Mac before "
               "upload.")
         << tr("The key: it only travels inside your encrypted chat.")
         << tr("Which chat or person a file belongs to: every file is signed by a key used "
               "once.");
  }
  // Adapts the finished rows in place, through a reference, so a row added above is covered
  // without a call of its own.
  for (QString& row : rows) row = DesktopTexts::adapt(row);
  return rows;
}

QString ServerInfoModel::keepsCopiesText() {
  return tr("It can keep copies or ignore deletion requests. Anything it keeps stays encrypted "
            "and unreadable.");
}

void ServerInfoModel::load() {
  Q_ASSERT(QThread::currentThread() == thread());
  // Returns before started_ is set, so a call made while the URL is still empty does not use up
  // the single fetch. Once set, the flag is never cleared: a failed fetch is not repeated.
  if (started_ || !isRelay() || url_.isEmpty()) return;
  started_ = true;
  // Comes before the fetch, which could finish without suspending; set afterwards, it would
  // overwrite the callback's false and leave the sheet loading.
  setLoading(true);
  QPointer<ServerInfoModel> self(this);
  // The URL and the proxy are read at this moment. A later change of route updates the texts but
  // does not touch a running fetch.
  awaitDocument(RelayDocument::fetch(url_.toStdString(), proxy_(), settings_->serverList(),
                                     environment_),
                [self](std::optional<RelayDocument> document) {
                  // The sheet may have closed meanwhile.
                  if (!self) return;
                  // Stored before loading ends, because setLoading() emits documentChanged() at
                  // once; the other way round, the view would read "no document" for a moment. An
                  // empty result stays empty and leads to noDocumentText().
                  self->published_ = std::move(document);
                  self->setLoading(false);
                  emit self->documentChanged();
                });
}

// QML can pass any string here, so the test is repeated rather than left to the row that shows the
// link.
void ServerInfoModel::openLink(const QString& link) const {
  // Only what the sheet shows as a link is opened.
  if (isShownLink(link.toStdString())) platform::UrlOpener::openLink(link);
}

// Shares documentChanged() with the document's fields, so each real change of the flag makes the
// view read them again too.
void ServerInfoModel::setLoading(bool loading) {
  if (loading == loading_) return;
  loading_ = loading;
  emit documentChanged();
}

}  // namespace ruvo
