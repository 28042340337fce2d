/*
 * Keeps the banner's visible state in step with the contact's stuck messages and runs the
 * connection check. Saves, the model watcher, proxy changes and a repeating tick all lead to
 * refresh(), which takes a new reading and signals only when it differs from the stored one. The
 * check is a coroutine with guarded pointers, so it can outlast the banner. It calls refresh()
 * before it composes its answer, because the answer uses the stored name.
 */
#include "ui/conversation/SlowSendingBannerModel.hpp"

#include <QThread>
#include <QUuid>
#include <chrono>

#include "messenger/Messenger.hpp"
#include "model/Contact.hpp"
#include "model/ModelContext.hpp"
#include "relay/RelayPool.hpp"
#include "ui/common/AppContext.hpp"
#include "ui/common/ModelWatcher.hpp"
#include "ui/common/SaveWatcher.hpp"
#include "ui/conversation/ContactById.hpp"

namespace ruvo {

namespace {

// Only the duration type changes; the cast keeps the clock and its epoch, so the result can be
// compared with other dates.
Date dateOf(platform::Clock::WallTime time) {
  return std::chrono::time_point_cast<Date::duration>(time);
}

}  // namespace

SlowSendingBannerModel::SlowSendingBannerModel(QObject* parent)
    : SlowSendingBannerModel(AppContext::current()->messenger(), AppContext::current()->clock(),
                             parent) {}

SlowSendingBannerModel::SlowSendingBannerModel(Messenger* messenger, platform::Clock& clock,
                                               QObject* parent)
    : QObject(parent),
      messenger_(messenger),
      clock_(&clock),
      watcher_(std::make_unique<ModelWatcher>(this, [this] { refresh(); })),
      lastTick_(dateOf(clock.now())) {
  if (messenger_) {
    saves_ = std::make_unique<SaveWatcher>(messenger_->context, messenger_, this,
                                           [this](const DidSave&) { refresh(); });
    // refresh() reads the proxy outside its tracked block, so a route change needs this connection
    // of its own.
    connect(messenger_->relays.get(), &RelayPool::proxyChanged, this,
            &SlowSendingBannerModel::refresh);
  }
  // A guarded pointer, so that a tick which finds the banner gone returns without touching it.
  QPointer<SlowSendingBannerModel> self(this);
  ticks_ = platform::TaskHandle::repeating(clock, std::chrono::seconds(tickSeconds), [self] {
    if (!self) return;
    // Set before refresh(), which judges by it. A save 7 seconds after a tick is still judged by
    // that tick's time.
    self->lastTick_ = dateOf(self->clock_->now());
    self->refresh();
  });
}

SlowSendingBannerModel::~SlowSendingBannerModel() { ticks_.cancel(); }

void SlowSendingBannerModel::setContactId(const QString& id) {
  if (id == contactId_) return;
  contactId_ = id;
  emit contactIdChanged();
  refresh();
}

QString SlowSendingBannerModel::title() { return tr("Not delivered yet"); }

QString SlowSendingBannerModel::explanation() const {
  if (offline_) return tr("Tor is still connecting. Messages go out as soon as it's ready.");
  return tr("None of the relays this chat uses is accepting messages right now. Ruvo keeps "
            "trying, and ") +
         name_ + tr("'s Ruvo replaces broken relays on its own.");
}

QString SlowSendingBannerModel::checkText() const {
  return checking_ ? tr("Checking…") : tr("Check Connection");
}

void SlowSendingBannerModel::checkConnection() {
  Q_ASSERT(QThread::currentThread() == thread());
  // The flag set below makes a second call return here until check() clears it. The old answer is
  // emptied so that it doesn't stand beside "Checking…".
  if (!checkEnabled() || !messenger_) return;
  checking_ = true;
  result_.clear();
  emit changed();
  // Not cancelled with the banner: the check ends on its own and writes to a banner still there.
  platform::TaskHandle::start(
      [self = QPointer(this), messenger = messenger_](std::shared_ptr<platform::CancelHandle>) {
        // Passed as arguments because a coroutine copies its parameters into its own frame, while
        // captures live only as long as the lambda.
        return check(self, messenger);
      });
}

QCoro::Task<> SlowSendingBannerModel::check(QPointer<SlowSendingBannerModel> self,
                                            QPointer<Messenger> messenger) {
  bool relayWorks = false;
  if (messenger) relayWorks = co_await messenger->retryAfterServerCheck();
  // The banner may have been destroyed while the coroutine was suspended, so nothing of it is
  // touched before this test.
  if (!self) co_return;
  // The name as it is now: the contact may have been renamed while the check ran.
  self->refresh();
  self->result_ =
      relayWorks ? tr("Your connection is fine. The relays ") + self->name_ +
                       tr(" listens on aren't answering; it should clear up once their Ruvo "
                          "swaps them.")
                 : tr("Your connection or Tor isn't working. Check your internet connection, or "
                      "try the other mode in Settings ▸ Network.");
  // Cleared before the signal, so that one changed() announces both the answer and the button's
  // return.
  self->checking_ = false;
  emit self->changed();
}

std::shared_ptr<Contact> SlowSendingBannerModel::lookUp() const {
  return contactById(messenger_, contactId_);
}

void SlowSendingBannerModel::refresh() {
  const auto contact = lookUp();
  struct Shown {
    bool visible = false;
    QString name;
    bool operator==(const Shown&) const = default;
  };
  const Shown next = watcher_->track([&] {
    Shown shown;
    if (!contact) return shown;
    shown.visible = messenger_->hasStuckMessages(*contact, lastTick_);
    shown.name = QString::fromStdString(contact->name());
    return shown;
  });
  const bool offline = messenger_ && messenger_->relays->proxy().isOffline();
  // The tick time isn't compared, so a tick that alters none of the three values emits nothing.
  if (next.visible == visible_ && next.name == name_ && offline == offline_) return;
  visible_ = next.visible;
  name_ = next.name;
  offline_ = offline;
  emit changed();
}

}  // namespace ruvo
