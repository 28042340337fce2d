/*
 * Holds the navigation state the screens share and announces changes to it by signals. Because a
 * setter compares before it stores, a binding that writes back the value it was just given ends
 * there instead of looping. The show calls and the update check store nothing: they emit a
 * request, which is lost if nobody is connected at that moment.
 */
#include "ui/common/Router.hpp"

#include <QThread>

namespace ruvo {

namespace {

void assertMainThread(const QObject& object) {
  // Compiled out where Qt's asserts are off, so it catches misuse in debug builds and costs
  // nothing in release.
  Q_ASSERT_X(QThread::currentThread() == object.thread(), "Router", "used off the main thread");
}

}  // namespace

QString idText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

Router::Router(QObject* parent) : QObject(parent) {}

void Router::setSelectedContact(std::optional<QUuid> id) {
  assertMainThread(*this);
  // A null id counts as no chat, so "none" has one form and the comparison below sees no false
  // change.
  if (id && id->isNull()) id.reset();
  if (selectedContact_ == id) return;
  selectedContact_ = id;
  emit selectedContactChanged();
}

void Router::setPendingInviteLink(std::optional<QString> link) {
  assertMainThread(*this);
  // An empty link still differs from no link: it is stored and `hasPendingInviteLink` turns true.
  if (pendingInviteLink_ == link) return;
  pendingInviteLink_ = std::move(link);
  emit pendingInviteLinkChanged();
}

void Router::setSettingsTab(SettingsTab tab) {
  assertMainThread(*this);
  if (settingsTab_ == tab) return;
  settingsTab_ = tab;
  emit settingsTabChanged();
}

void Router::setSidebarHidden(bool hidden) {
  assertMainThread(*this);
  if (sidebarHidden_ == hidden) return;
  sidebarHidden_ = hidden;
  emit sidebarHiddenChanged();
}

void Router::toggleSidebar() {
  assertMainThread(*this);
  sidebarHidden_ = !sidebarHidden_;
  emit sidebarHiddenChanged();
}

void Router::showSettings() {
  assertMainThread(*this);
  emit settingsWindowRequested();
}

void Router::setChecksForUpdates(bool checks) {
  if (checks == checksForUpdates_) return;
  checksForUpdates_ = checks;
  emit checksForUpdatesChanged();
}

QString Router::updatesNote() const {
  return checksForUpdates_ ? QString() : tr("Updates to Ruvo come from your package manager.");
}

void Router::setCanCheckForUpdates(bool can) {
  if (can == canCheckForUpdates_) return;
  canCheckForUpdates_ = can;
  emit canCheckForUpdatesChanged();
}

void Router::checkForUpdates() {
  if (canCheckForUpdates_) emit updateCheckRequested();
}

void Router::showServerInfo(const QString& url, ServerKind kind) {
  assertMainThread(*this);
  emit serverInfoRequested(url, kind);
}

void Router::showGroupInfo(const QString& groupId) {
  assertMainThread(*this);
  emit groupInfoRequested(groupId);
}

void Router::showBackupSheet(BackupSheet sheet) {
  assertMainThread(*this);
  emit backupSheetRequested(sheet);
}

QString Router::selectedContactText() const {
  return selectedContact_ ? idText(*selectedContact_) : QString();
}

void Router::setSelectedContactText(const QString& id) {
  // Text that is not a UUID parses to a null id, so it clears the selection.
  const QUuid parsed = QUuid::fromString(id);
  setSelectedContact(parsed.isNull() ? std::nullopt : std::optional<QUuid>(parsed));
}

}  // namespace ruvo
