/*
 * Gathers the notices of a context's saves into one pending set and delivers them in a single
 * queued call. Two saves in a row that insert 2 objects and then 1 give one call with 3 inserted.
 */
#include "ui/common/SaveWatcher.hpp"

namespace ruvo {

namespace {

void append(std::vector<PersistentIdentifier>& to, const std::vector<PersistentIdentifier>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

SaveWatcher::SaveWatcher(ModelContext& context, QObject* contextOwner, QObject* receiver,
                         std::function<void(const DidSave&)> changed)
    : context_(context),
      contextOwner_(contextOwner),
      owned_(contextOwner != nullptr),
      state_(std::make_shared<State>()) {
  state_->receiver = receiver;
  state_->changed = std::move(changed);
  std::weak_ptr<State> weak = state_;
  token_ = context_.addDidSaveObserver([weak](const DidSave& notice) {
    const auto state = weak.lock();
    if (!state || !state->receiver) return;
    append(state->pending.inserted, notice.inserted);
    append(state->pending.updated, notice.updated);
    append(state->pending.deleted, notice.deleted);
    // The call already queued will take these notices along.
    if (state->scheduled) return;
    state->scheduled = true;
    QMetaObject::invokeMethod(
        state->receiver,
        [weak] {
          const auto current = weak.lock();
          if (!current) return;
          // Cleared, and the pending set emptied, before `changed` runs: a save made inside it
          // then queues a call of its own.
          current->scheduled = false;
          const DidSave together = std::exchange(current->pending, DidSave{});
          current->changed(together);
        },
        Qt::QueuedConnection);
  });
}

SaveWatcher::~SaveWatcher() {
  // A null `contextOwner_` alone could mean no owner was given or the owner is gone; `owned_`
  // tells the two apart.
  if (!owned_ || contextOwner_) context_.removeDidSaveObserver(token_);
}

}  // namespace ruvo
