/*
 * Turns start-up's current problem into the recovery screen's texts, its visible buttons and what
 * those buttons do. The problem is not copied here: the getters ask start-up afresh through
 * kindOf, and the forwarded problemChanged makes the screen read them again. Copying, showing the
 * backup and starting fresh test the same conditions that show their buttons, so a late click does
 * nothing. Trying again and a successful fresh start both end in another call of start-up's open.
 */
#include "app/RecoveryViewModel.hpp"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <exception>

#include "app/RuvoApp.hpp"
#include "app/Startup.hpp"
#include "platform/system/FileManager.hpp"
#include "store/DataStore.hpp"
#include "store/VaultCore.hpp"
#include "ui/common/DesktopTexts.hpp"

namespace ruvo {

namespace {

using Kind = Startup::Problem::Kind;

// Empty both when start-up is gone (callers pass a QPointer, null by then) and when it reports no
// problem, so one check covers both.
std::optional<Kind> kindOf(const Startup* startup) {
  if (!startup || !startup->problem()) return std::nullopt;
  return startup->problem()->kind;
}

}  // namespace

RecoveryViewModel::Actions RecoveryViewModel::Actions::system() {
  Actions actions;
  actions.copy = [](const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
  };
  actions.reveal = [](const std::filesystem::path& item) { platform::FileManager::reveal(item); };
  actions.quit = [] { QCoreApplication::quit(); };
  return actions;
}

RecoveryViewModel::RecoveryViewModel(QObject* parent)
    : RecoveryViewModel(RuvoApp::current()->startup(), platform::Clock::system(), Actions::system(),
                        parent) {}

RecoveryViewModel::RecoveryViewModel(Startup& startup, platform::Clock& clock, Actions actions,
                                     QObject* parent)
    : QObject(parent), startup_(&startup), clock_(&clock), actions_(std::move(actions)) {
  connect(&startup, &Startup::problemChanged, this, &RecoveryViewModel::problemChanged);
}

QString RecoveryViewModel::title() const {
  // Without a problem the database wording serves as the fallback, so the title is never empty;
  // showsDetails tells the two cases apart.
  switch (kindOf(startup_).value_or(Kind::database)) {
    case Kind::storageKey:
    case Kind::noKeyring:
      return QStringLiteral("Ruvo can't unlock your messages");
    case Kind::database:
      break;
  }
  return QStringLiteral("Ruvo couldn't open your messages");
}

QString RecoveryViewModel::explanation() const {
  switch (kindOf(startup_).value_or(Kind::database)) {
    case Kind::storageKey:
      return QStringLiteral(
          "The key that unlocks your messages is kept in your keyring, and Ruvo can't use it "
          "right now. If your keyring asked to be unlocked, unlock it and try again. If you reset "
          "your keyring, restore the \u201CRuvo storage key\u201D item first.");
    case Kind::noKeyring:
      // A fresh start could not help: there is nowhere to keep a new key either.
      return QStringLiteral(
          "Ruvo needs a keyring to keep the key that unlocks your messages, and no keyring "
          "service is running. Install or start one (GNOME Keyring, KWallet or KeePassXC), then "
          "try again.");
    case Kind::database:
      break;
  }
  return QStringLiteral(
      "This can happen if the database was saved by a newer version of Ruvo, or the update had a "
      "problem. Install the newest Ruvo with your package manager, then try again. A copy from "
      "before the update is kept in Backups.");
}

QString RecoveryViewModel::reassurance() const {
  // The sentence is worded for another desktop, so it passes through adapt before it is shown, as
  // the confirmation message does.
  return DesktopTexts::adapt(
      QStringLiteral("Nothing has been deleted. Your messages are still on this Mac, encrypted."));
}

bool RecoveryViewModel::showsDetails() const { return kindOf(startup_).has_value(); }

QString RecoveryViewModel::details() const {
  // Guards the dereferences below: past this line start-up exists and has a problem.
  if (!showsDetails()) return {};
  const QString text = QString::fromStdString(startup_->problem()->text);
  // The vault's texts were written for another desktop's keyring; the store's are diagnostic.
  return startup_->problem()->kind == Kind::database ? text : DesktopTexts::adapt(text);
}

bool RecoveryViewModel::canCopyDetails() const { return kindOf(startup_) == Kind::database; }

bool RecoveryViewModel::canShowBackup() const {
  // The order matters: canCopyDetails is true only when start-up exists and has a problem, which
  // makes the dereference after it valid.
  return canCopyDetails() && startup_->problem()->backup.has_value();
}

// Never true together with canCopyDetails: a storage key problem offers a fresh start, a database
// problem offers its details, and a missing keyring offers neither.
bool RecoveryViewModel::canStartFresh() const { return kindOf(startup_) == Kind::storageKey; }

void RecoveryViewModel::setConfirmingFreshStart(bool confirming) {
  // Writing the value already held emits nothing, so a two-way binding cannot go round in circles.
  if (confirmingFreshStart_ == confirming) return;
  confirmingFreshStart_ = confirming;
  emit confirmingFreshStartChanged();
}

QString RecoveryViewModel::confirmationTitle() const {
  return QStringLiteral("Start fresh without your old messages?");
}

QString RecoveryViewModel::confirmationMessage() const {
  return DesktopTexts::adapt(QStringLiteral(
      "Your old chats are moved to a \u201CSet Aside\u201D folder, not deleted. They can only be "
      "read again if the original storage key comes back to your Keychain. Your contacts will "
      "need to send you new invitations."));
}

void RecoveryViewModel::copyDetails() {
  // An action may be left empty by whoever builds the model; calling an empty std::function would
  // throw.
  if (canCopyDetails() && actions_.copy) actions_.copy(details());
}

void RecoveryViewModel::showBackup() {
  if (canShowBackup() && actions_.reveal) actions_.reveal(*startup_->problem()->backup);
}

void RecoveryViewModel::quit() {
  if (actions_.quit) actions_.quit();
}

void RecoveryViewModel::tryAgain() {
  if (startup_) startup_->open();
}

void RecoveryViewModel::startFresh() {
  // Lowered first, so that the confirmation closes on every path, including the early return and a
  // failure.
  setConfirmingFreshStart(false);
  // Asked again because the problem may have changed while the confirmation was open; data is
  // moved only for a storage key problem.
  if (!canStartFresh()) return;
  VaultCore* vault = startup_->environment().vault;
  try {
    // The clock dates the folder, and the callback lets the vault move its check file into the
    // folder it is given.
    DataStore::setAside(
        startup_->environment().applicationSupport, clock_->now(),
        [vault](const std::filesystem::path& folder) { vault->moveCheckFile(folder); });
  } catch (const std::exception& failure) {
    // What was moved stays moved; the problem and the screen stay, with the reason.
    if (error_ != QString::fromUtf8(failure.what())) {
      // Stored before the signal, as listeners read it back through error(). The same failure
      // twice in a row emits only once.
      error_ = QString::fromUtf8(failure.what());
      emit errorChanged();
    }
    // Start-up is not opened again after a failure, when the old data may be only partly moved.
    return;
  }
  startup_->open();
}

}  // namespace ruvo
