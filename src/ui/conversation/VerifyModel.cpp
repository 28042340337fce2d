/*
 * Shows a contact's safety code in several forms and keeps its verified mark. The texts are built
 * from one stored snapshot, which refresh() replaces when a save, the model watcher or a new
 * contact id calls for it. Actions don't rely on that snapshot: they look the contact up again,
 * change it through setVerified(), which saves, and then refresh. The scan result is held apart
 * from the snapshot and has its own signal.
 */
#include "ui/conversation/VerifyModel.hpp"

#include <QThread>

#include "messenger/Messenger.hpp"
#include "model/Contact.hpp"
#include "model/ModelContext.hpp"
#include "ui/common/AppContext.hpp"
#include "ui/common/ModelWatcher.hpp"
#include "ui/common/SaveWatcher.hpp"
#include "ui/conversation/ContactById.hpp"

namespace ruvo {

VerifyModel::VerifyModel(QObject* parent)
    : VerifyModel(AppContext::current()->messenger(), parent) {}

VerifyModel::VerifyModel(Messenger* messenger, QObject* parent)
    : QObject(parent),
      messenger_(messenger),
      watcher_(std::make_unique<ModelWatcher>(this, [this] { refresh(); })) {
  if (messenger_) {
    saves_ = std::make_unique<SaveWatcher>(messenger_->context, messenger_, this,
                                           [this](const DidSave&) { refresh(); });
  }
}

VerifyModel::~VerifyModel() = default;

QString VerifyModel::spokenCodeOf(const QString& code) {
  QStringList groups = gridOf(code);
  // Drops the padding cells, which would otherwise be read as empty pauses: "12345 67890" gives
  // "Safety code: 12345, 67890".
  groups.removeAll(QString());
  if (groups.isEmpty()) return {};
  return tr("Safety code: %1").arg(groups.join(QStringLiteral(", ")));
}

QStringList VerifyModel::gridOf(const QString& code) {
  // Groups past the twelfth are cut here and shorter codes are padded below, so callers can count
  // on exactly 12 cells.
  QStringList cells = code.split(QLatin1Char(' '), Qt::SkipEmptyParts).mid(0, gridCells);
  while (cells.size() < gridCells) cells << QString();
  return cells;
}

QString VerifyModel::qrTextOf(const QString& code) {
  // Works on a copy, since remove() edits in place. Unlike the grid, this carries the whole code:
  // "12345 67890" becomes "ruvo-verify:1234567890".
  return QLatin1String(qrPrefix) + QString(code).remove(QLatin1Char(' '));
}

void VerifyModel::setContactId(const QString& id) {
  if (id == contactId_) return;
  contactId_ = id;
  emit contactIdChanged();
  refresh();
}

QString VerifyModel::title() const { return tr("Security code with ") + shown_.name; }

QString VerifyModel::explanation() const {
  return tr("Compare this code with the one on ") + shown_.name +
         tr("'s screen, in person or on a call you trust. If every digit matches, your chat is "
            "private end to end.");
}

QString VerifyModel::shieldSymbol() const {
  return shown_.verified ? QStringLiteral("checkmark.shield.fill")
                         : QStringLiteral("shield.lefthalf.filled");
}

// Without this test a contact with no code would yield the bare prefix as QR text.
QString VerifyModel::qrText() const { return hasSafetyCode() ? qrTextOf(shown_.code) : QString(); }

QString VerifyModel::qrHelp() const {
  return shown_.name + tr(" can scan this to compare automatically");
}

QString VerifyModel::scannerTitle() const {
  return QStringLiteral("Scan ") + shown_.name + QStringLiteral("'s security code");
}

QString VerifyModel::scanResultText() const {
  // No default label, so a compiler can warn when an enumerator is added without a case; the
  // return after the switch covers values outside the enum.
  switch (scanResult_) {
    case ScanResult::None:
      return {};
    case ScanResult::Match:
      return tr("Codes match. Marked as verified.");
    case ScanResult::Mismatch:
      return tr("Codes don't match! Someone may have swapped the invite. Don't trust this chat; "
                "delete it and connect again in person.");
  }
  return {};
}

QString VerifyModel::scanResultSymbol() const {
  switch (scanResult_) {
    case ScanResult::None:
      return {};
    case ScanResult::Match:
      return QStringLiteral("checkmark.circle.fill");
    case ScanResult::Mismatch:
      return QStringLiteral("xmark.octagon.fill");
  }
  return {};
}

bool VerifyModel::checkScannedCode(const QString& text) {
  Q_ASSERT(QThread::currentThread() == thread());
  // Compared as received: no trimming, no change of case, spaces kept.
  if (!text.startsWith(QLatin1String(qrPrefix), Qt::CaseSensitive)) return false;
  const auto contact = lookUp();
  const std::optional<std::string> code = contact ? contact->safetyCode() : std::nullopt;
  // Returning false leaves the earlier scan result and the mark as they were.
  if (!code) return false;
  // For the code "12345 67890" only "ruvo-verify:1234567890" matches; the same digits with the
  // space kept count as a mismatch and clear the mark.
  const bool matches = text == qrTextOf(QString::fromStdString(*code));
  scanResult_ = matches ? ScanResult::Match : ScanResult::Mismatch;
  // Emitted before the mark changes, so a listener that reads verified() here can still get the
  // previous value.
  emit scanResultChanged();
  setVerified(*contact, matches);
  return true;
}

void VerifyModel::markVerified() {
  Q_ASSERT(QThread::currentThread() == thread());
  if (const auto contact = lookUp()) setVerified(*contact, true);
}

void VerifyModel::clearVerification() {
  Q_ASSERT(QThread::currentThread() == thread());
  if (const auto contact = lookUp()) setVerified(*contact, false);
}

// The callers hold the shared pointer throughout, which keeps the reference valid while saving and
// refreshing.
void VerifyModel::setVerified(Contact& contact, bool verified) {
  contact.setIsVerified(verified);
  try {
    messenger_->context.save();
  } catch (const std::exception&) {
    // The mark holds in memory and shows at once; the next save writes it.
  }
  // Runs after a failed save too. If the mark has already been picked up, the comparison in
  // refresh() prevents a second signal.
  refresh();
}

std::shared_ptr<Contact> VerifyModel::lookUp() const { return contactById(messenger_, contactId_); }

void VerifyModel::refresh() {
  const auto contact = lookUp();
  const Shown next = watcher_->track([&] {
    Shown shown;
    // A contact that is gone gives the default snapshot, which also empties the code and so turns
    // hasSafetyCode() false.
    if (!contact) return shown;
    shown.exists = true;
    shown.name = QString::fromStdString(contact->name());
    shown.code = QString::fromStdString(contact->safetyCode().value_or(std::string()));
    shown.verified = contact->isVerified();
    return shown;
  });
  if (next == shown_) return;
  shown_ = next;
  emit changed();
}

}  // namespace ruvo
