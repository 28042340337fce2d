/*
 * Holds an invite link with its expiry, words the expiry for display and copies the link with a
 * short confirmation. copy fills the clipboard, sets copied_ and starts a task, kept in reset_,
 * that sleeps on the given clock and then clears the flag; copyTitle and copyIcon follow that
 * flag.
 */
#include "ui/conversation/InviteCardModel.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QThread>

#include "ui/common/AppContext.hpp"
#include "ui/common/LocaleFormat.hpp"

namespace ruvo {

InviteCardModel::InviteCardModel(QObject* parent)
    : InviteCardModel(AppContext::current()->clock(), parent) {}

InviteCardModel::InviteCardModel(platform::Clock& clock, QObject* parent)
    : QObject(parent), clock_(&clock) {}

InviteCardModel::~InviteCardModel() { reset_.cancel(); }

void InviteCardModel::setLink(const QString& link) {
  if (link == link_) return;
  link_ = link;
  emit linkChanged();
}

void InviteCardModel::setExpiresAt(const QDateTime& expiresAt) {
  if (expiresAt == expiresAt_) return;
  expiresAt_ = expiresAt;
  emit expiresAtChanged();
}

QString InviteCardModel::expiryText() const {
  if (!expiresAt_.isValid()) return {};
  // Built at the first valid expiry and then kept, which is why format_ is mutable in this const
  // method.
  if (!format_) format_ = std::make_unique<LocaleFormat>();
  const Date expiry =
      dateFromSecondsSince1970(static_cast<double>(expiresAt_.toMSecsSinceEpoch()) / 1000.0);
  const Date now = std::chrono::time_point_cast<Date::duration>(clock_->now());
  return tr("Expires %1 (%2)")
      .arg(format_->relativeDate(expiry, now),
           format_->dateWithSkeleton(expiry, QStringLiteral("EEEjm")));
}

QString InviteCardModel::copyTitle() const { return copied_ ? tr("Copied") : tr("Copy Link"); }

QString InviteCardModel::copyIcon() const {
  return copied_ ? QStringLiteral("object-select-symbolic") : QStringLiteral("edit-copy-symbolic");
}

void InviteCardModel::copy() {
  Q_ASSERT(QThread::currentThread() == thread());
  auto* data = new QMimeData;
  data->setText(link_);
  data->setData(QString::fromLatin1(secretHintFormat), QByteArrayLiteral("secret"));
  // Replaces everything the clipboard held.
  QGuiApplication::clipboard()->setMimeData(data);
  // Tested after the clipboard is written: a second copy one second in still replaces the
  // contents, while the first wait goes on and ends the label on time.
  if (copied_) return;
  setCopied(true);
  QPointer<InviteCardModel> self(this);
  // Captured by itself so that the task reaches the clock without going through a card that may be
  // gone.
  platform::Clock* clock = clock_;
  reset_ = platform::TaskHandle::start(
      [self, clock](std::shared_ptr<platform::CancelHandle> cancel) -> QCoro::Task<> {
        // Elapsed or cancelled (the card goes away): "Copied" ends either way.
        co_await clock->sleep(copiedFor, cancel);
        if (self) self->setCopied(false);
      });
}

void InviteCardModel::setCopied(bool copied) {
  if (copied == copied_) return;
  copied_ = copied;
  emit copiedChanged();
}

}  // namespace ruvo
