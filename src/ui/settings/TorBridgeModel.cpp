/*
 * Lets the user pick a bridge mode and edit their own bridge lines, and re-applies the network
 * route after either. Picking a mode only stores it: the settings' change signal then runs
 * bridgeModeChanged(), which decides whether to apply the route, so a change made elsewhere takes
 * the same path. The editor's text travels from the settings through loadDraft() into draft_, and
 * back through useBridges() once it parses. draft_, problem_ and the button's state share the
 * signal draftChanged.
 */
#include "ui/settings/TorBridgeModel.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>

#include "platform/system/UrlOpener.hpp"

namespace ruvo {

namespace {

using Mode = TorBridges::Mode;

// The picker's order, which is not the order of the modes: "Never" comes last.
constexpr std::array<Mode, 5> pickerOrder = {Mode::automatic, Mode::snowflake, Mode::obfs4,
                                             Mode::custom, Mode::none};

// Takes a text; returns why it cannot be used as bridge lines, or nothing when it parses.
std::optional<QString> parseProblem(const std::string& text) {
  // The parsed bridges are dropped, since callers keep the text itself. Only a BridgeError becomes
  // a problem text; another exception passes on to the caller.
  try {
    TorBridges::parse(text);
    return std::nullopt;
  } catch (const TorBridges::BridgeError& error) {
    return QString::fromStdString(error.description());
  }
}

}  // namespace

TorBridgeModel::TorBridgeModel(QObject* parent)
    : TorBridgeModel(NetworkRoute::ofContext(), parent) {}

TorBridgeModel::TorBridgeModel(NetworkRoute route, QObject* parent)
    : QObject(parent), route_(std::move(route)) {
  connect(route_.settings, &AppSettings::changed, this, [this](AppSettings::Key key) {
    if (key == AppSettings::Key::torBridges) bridgeModeChanged();
  });
  loadDraft();
}

// The names stand in the order of pickerOrder, through which modeIndex() and setModeIndex()
// translate positions; reordering one without the other would store a different mode than the one
// picked.
QStringList TorBridgeModel::modeNames() {
  return {tr("Automatically, if this network blocks Tor"), tr("Always, through Snowflake"),
          tr("Always, through obfs4"), tr("Always, through my own bridges"), tr("Never")};
}

QString TorBridgeModel::explanation(TorBridges::Mode mode) {
  switch (mode) {
    case Mode::automatic:
      return tr(
          "Ruvo connects to Tor normally. If this network blocks Tor, it switches to "
          "Snowflake, then obfs4, by itself, and tries normal Tor again on the next network. "
          "Bridges are run by volunteers, so this leaves them for people who need them. Your "
          "network can see the first attempt to reach Tor: if using Tor could put you in "
          "danger, choose one of the “Always” options instead.");
    case Mode::snowflake:
      return tr(
          "Ruvo never contacts Tor's public relays, which your network could see. Looks "
          "like a video call. Hardest to block; takes about a minute to connect. A CDN sees "
          "a request to Tor's Snowflake service, and the volunteer proxy you're matched with "
          "sees your IP address; none of them can see what you send or that it's Ruvo.");
    case Mode::obfs4:
      return tr(
          "Ruvo never contacts Tor's public relays, which your network could see. Looks "
          "like random data to an unlisted address. Can take a few minutes to connect, and "
          "censors who learn these public bridge addresses can block them. Only the bridge "
          "sees your IP address.");
    case Mode::custom:
      return tr("Ruvo never contacts Tor's public relays, which your network could see. Paste "
                "obfs4 or snowflake bridge lines, one per line, from %1 or from someone you "
                "trust. Private bridges are the hardest to find and block.")
          .arg(QLatin1String(distributionHost));
    case Mode::none:
      return tr(
          "Ruvo only uses Tor's public relays. Your network can tell you're using Tor, "
          "though not what for, and a network that blocks Tor blocks Ruvo.");
  }
  // Reached only by a value that is none of the modes named above.
  return {};
}

// Gives the mode's place in pickerOrder, not its enum value: a stored obfs4 gives 2. Without
// settings it is -1, no row at all.
int TorBridgeModel::modeIndex() const {
  if (!route_.settings) return -1;
  const auto found =
      std::find(pickerOrder.begin(), pickerOrder.end(), route_.settings->torBridges());
  return static_cast<int>(std::distance(pickerOrder.begin(), found));
}

void TorBridgeModel::setModeIndex(int index) {
  // The range is checked before the cast, because -1, which modeIndex() itself can return, would
  // become a huge index as std::size_t.
  if (!route_.settings || index < 0 || index >= static_cast<int>(pickerOrder.size())) return;
  route_.settings->setTorBridges(pickerOrder[static_cast<std::size_t>(index)]);
}

QString TorBridgeModel::explanation() const {
  return route_.settings ? explanation(route_.settings->torBridges()) : QString();
}

bool TorBridgeModel::showsEditor() const {
  return route_.settings && route_.settings->torBridges() == Mode::custom;
}

void TorBridgeModel::setDraft(const QString& draft) {
  // An equal text emits nothing, which ends the round trip when the editor is bound to the draft
  // in both directions.
  if (draft == draft_) return;
  // Editing leaves an earlier problem on screen until the next attempt.
  draft_ = draft;
  emit draftChanged();
}

bool TorBridgeModel::useEnabled() const {
  // While a problem is shown the button stays usable even if the text equals the stored lines, so
  // that stored lines that do not parse can be tried again.
  if (!problem_.isEmpty()) return true;
  return route_.settings && draft_ != QString::fromStdString(route_.settings->customBridges());
}

QString TorBridgeModel::linkTitle() {
  return tr("Get bridges from %1").arg(QLatin1String(distributionHost));
}

QString TorBridgeModel::linkURL() {
  return QStringLiteral("https://") + QLatin1String(distributionHost) + QStringLiteral("/options");
}

void TorBridgeModel::setShown(bool shown) {
  if (shown == shown_) return;
  shown_ = shown;
  emit shownChanged();
  // Loads only on the way in: hiding leaves the draft alone, and showing again replaces it.
  if (shown_) loadDraft();
}

void TorBridgeModel::setProblem(QString problem) {
  if (problem == problem_) return;
  problem_ = std::move(problem);
  emit draftChanged();
}

void TorBridgeModel::loadDraft() {
  if (!route_.settings) return;
  const std::string& stored = route_.settings->customBridges();
  draft_ = QString::fromStdString(stored);
  problem_.clear();
  // In the other modes the stored lines are not in use, so a parse failure is not worth showing.
  if (showsEditor()) problem_ = parseProblem(stored).value_or(QString());
  emit draftChanged();
}

void TorBridgeModel::useBridges() {
  if (!route_.settings) return;
  const std::string text = draft_.toStdString();
  if (std::optional<QString> problem = parseProblem(text)) {
    // Shown again even when it is the same text: the attempt was made.
    problem_ = *problem;
    emit draftChanged();
    return;
  }
  problem_.clear();
  route_.settings->setCustomBridges(text);
  emit draftChanged();
  // The handler set up in the constructor reacts to the torBridges key alone, so this path applies
  // the route itself.
  if (route_.apply) route_.apply();
}

void TorBridgeModel::bridgeModeChanged() {
  // Sent before the checks below, so that the picker, the explanation and the editor follow the
  // setting even while the section is hidden.
  emit modeChanged();
  if (!shown_ || !route_.settings) return;
  if (route_.settings->torBridges() == Mode::custom) {
    if (std::optional<QString> problem = parseProblem(route_.settings->customBridges())) {
      // Own bridges cannot run without a line that parses: nothing is applied, and the section
      // says why, and that Tor meanwhile keeps what it has, public relays included.
      const bool publicRelays =
          route_.tor && !route_.tor->state().isOff() && !route_.tor->route().has_value();
      // When Tor is off or already has a bridge route, the added sentence would be untrue, so the
      // parse problem stands alone.
      setProblem(publicRelays ? *problem + QLatin1Char(' ') + publicRelaysUntilUsed() : *problem);
      return;
    }
  }
  if (route_.apply) route_.apply();
}

QString TorBridgeModel::publicRelaysUntilUsed() {
  return tr("Until bridges are used, Tor still connects through its public relays.");
}

void TorBridgeModel::openLink() const { platform::UrlOpener::openLink(linkURL()); }

}  // namespace ruvo
