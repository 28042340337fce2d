/*
 * Connects the relay tab's controls to the messenger and its settings. Edits to the relay list
 * follow one path: read the list from the settings, change that copy, and hand the whole result to
 * applyRelayChange. The check button and the maintenance switch keep no state here; they read the
 * messenger and are refreshed by its signals. Only the text being typed and the inspected server
 * live in this object.
 */
#include "ui/settings/RelaySettingsModel.hpp"

#include <QCoroTask>
#include <algorithm>

#include "messenger/Messenger.hpp"
#include "protocol/ServerAddressPolicy.hpp"
#include "ui/common/AppContext.hpp"
#include "ui/settings/RelayHealthLabel.hpp"

namespace ruvo {

namespace {

// Unicode files the tab under control characters, not space separators, so it needs its own test.
// Line feeds are control characters too, which is why they stay.
bool isTrimmed(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

// Takes the check; runs it to its end (the button follows the messenger's own flag).
QCoro::Task<> runCheck(QCoro::Task<> check) { co_await std::move(check); }

}  // namespace

RelaySettingsModel::RelaySettingsModel(QObject* parent)
    : RelaySettingsModel(AppContext::current()->messenger(), parent) {}

RelaySettingsModel::RelaySettingsModel(Messenger* messenger, QObject* parent)
    : QObject(parent), messenger_(messenger) {
  // Without a messenger nothing is connected; the getters then report false and the actions return
  // early.
  if (!messenger) return;
  connect(messenger, &Messenger::isCheckingRelaysChanged, this,
          &RelaySettingsModel::checkingChanged);
  connect(&messenger->settings, &AppSettings::changed, this, [this](AppSettings::Key key) {
    if (key == AppSettings::Key::autoReplaceRelays) emit autoReplaceRelaysChanged();
  });
}

QString RelaySettingsModel::trimmedAddress(const QString& typed) {
  qsizetype begin = 0;
  qsizetype end = typed.size();
  while (begin < end && isTrimmed(typed[begin])) ++begin;
  while (end > begin && isTrimmed(typed[end - 1])) --end;
  return typed.mid(begin, end - begin);
}

void RelaySettingsModel::setNewRelay(const QString& text) {
  if (text == newRelay_) return;
  newRelay_ = text;
  emit newRelayChanged();
}

// Applies the same trimming and validity test as addRelay, but does not look for duplicates;
// addRelay turns those away itself.
bool RelaySettingsModel::addEnabled() const {
  return isValidRelayURL(trimmedAddress(newRelay_).toStdString());
}

bool RelaySettingsModel::checking() const { return messenger_ && messenger_->isCheckingRelays(); }

QString RelaySettingsModel::checkNowText() const {
  return checking() ? tr("Checking…") : tr("Check Now");
}

bool RelaySettingsModel::autoReplaceRelays() const {
  return messenger_ && messenger_->settings.autoReplaceRelays();
}

void RelaySettingsModel::setAutoReplaceRelays(bool on) {
  if (messenger_) messenger_->settings.setAutoReplaceRelays(on);
}

QString RelaySettingsModel::footerText() {
  // The circled "i" has no glyph in the usual desktop fonts, so the text writes it "(i)", which
  // the info buttons' icon looks like.
  return tr(
      "Contacts send to these relays. Changes are sent, encrypted, to every existing chat; "
      "the old relays are still watched until anything sent there has expired. The "
      "defaults are run by four different operators in three countries, so no single "
      "company sees all your traffic. Click (i) to see who runs a relay and what it can "
      "see.");
}

QString RelaySettingsModel::maintenanceNote() {
  return tr(
      "Every hour, Ruvo sends each relay a test message (it looks like any other message) "
      "and checks it comes back and is kept for people who are offline, and uploads, "
      "downloads and deletes a small encrypted test file on each file server. A relay that "
      "keeps failing for a day is swapped for a tested backup. With Tor or a proxy on, and "
      "only when no built-in backup works, one backup may come from a list Ruvo's "
      "developer signs; it is marked below. Relays you added yourself are never removed, "
      "only flagged. If every relay fails at once, Ruvo assumes your connection is the "
      "problem and changes nothing.");
}

QString RelaySettingsModel::placeholder() { return QStringLiteral("wss://relay.example.com"); }

QString RelaySettingsModel::listedText() { return RelayHealthLabel::listedText(); }

void RelaySettingsModel::addRelay() {
  if (!messenger_) return;
  // Copied before setNewRelay empties the field it comes from.
  const std::string address = trimmedAddress(newRelay_).toStdString();
  std::vector<std::string> relays = messenger_->settings.relays();
  if (!isValidRelayURL(address) ||
      std::find(relays.begin(), relays.end(), address) != relays.end()) {
    return;
  }
  setNewRelay(QString());
  relays.push_back(address);
  messenger_->applyRelayChange(relays);
}

void RelaySettingsModel::removeRelay(const QString& url) {
  if (!messenger_) return;
  std::vector<std::string> relays = messenger_->settings.relays();
  // Edits a copy, so the settings change only through applyRelayChange. Removing the last relay
  // passes an empty list, the same call that restoreDefaults makes.
  std::erase(relays, url.toStdString());
  messenger_->applyRelayChange(relays);
}

void RelaySettingsModel::restoreDefaults() {
  if (messenger_) messenger_->applyRelayChange({});
}

void RelaySettingsModel::checkNow() {
  // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
  // handle, and runCheck's own parameter keeps the inner task alive until it ends.
  if (messenger_) runCheck(messenger_->checkServerHealth());
}

void RelaySettingsModel::inspect(const QString& url, ServerInfoModel::Kind kind) {
  // URL and kind are both set before the signal, so a handler reading them never sees one server's
  // URL with another's kind.
  inspectedUrl_ = url;
  inspectedKind_ = kind;
  emit inspectedChanged();
}

void RelaySettingsModel::dismissInspected() {
  // An empty URL means that no sheet is open, so a second dismissal emits nothing.
  if (inspectedUrl_.isEmpty()) return;
  inspectedUrl_.clear();
  emit inspectedChanged();
}

}  // namespace ruvo
