#pragma once

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>

#include "model/ModelContext.hpp"

namespace ruvo {

// The live lists' view of a model context: after a save that changed something, `changed` runs
// on a later turn of the receiver's event loop with what was inserted, updated and deleted. The
// notices of several saves before that turn come together in one call; a screen never rebuilds
// while the saving code is still running. Main thread only.
class SaveWatcher {
 public:
  // Takes the context, the object that owns it (the watcher leaves the context alone once that
  // is gone; null: the context outlives the watcher), the receiver (nothing runs once it is
  // gone) and what to run.
  SaveWatcher(ModelContext& context, QObject* contextOwner, QObject* receiver,
              std::function<void(const DidSave&)> changed);
  ~SaveWatcher();
  SaveWatcher(const SaveWatcher&) = delete;
  SaveWatcher& operator=(const SaveWatcher&) = delete;

 private:
  struct State {
    QPointer<QObject> receiver;
    std::function<void(const DidSave&)> changed;
    DidSave pending;
    bool scheduled = false;
  };

  ModelContext& context_;
  QPointer<QObject> contextOwner_;
  bool owned_;
  std::shared_ptr<State> state_;
  std::uint64_t token_ = 0;
};

}  // namespace ruvo
