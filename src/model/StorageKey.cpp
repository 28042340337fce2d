#include "model/StorageKey.hpp"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <mutex>

#include "crypto/VaultError.hpp"
#include "model/Observation.hpp"

namespace ruvo {

namespace {

std::mutex& providerLock() {
  static std::mutex lock;
  return lock;
}

StorageKey::Provider& installedProvider() {
  static StorageKey::Provider provider;
  return provider;
}

// The key's availability as one observed field: a tracked read that failed for want of the key
// depends on it. Touched on the main thread only, where screens track their reads.
ObservationRegistrar& availability() {
  static ObservationRegistrar registrar;
  return registrar;
}
constexpr int availabilityField = 0;

// Set by a failed request, cleared by the next one that succeeds.
std::atomic<bool> keyWasAway{false};

void announceReturn() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app && QThread::currentThread() != app->thread()) {
    QMetaObject::invokeMethod(
        app, [] { availability().mutated(availabilityField); }, Qt::QueuedConnection);
    return;
  }
  availability().mutated(availabilityField);
}

}  // namespace

void StorageKey::install(Provider provider) {
  const bool installed = static_cast<bool>(provider);
  {
    std::lock_guard guard(providerLock());
    installedProvider() = std::move(provider);
  }
  // Another provider may have the key that the last one lacked.
  if (installed) announceReturn();
}

platform::SymmetricKey StorageKey::get() {
  Provider provider;
  {
    std::lock_guard guard(providerLock());
    provider = installedProvider();
  }
  try {
    // Called outside the lock: the vault serialises itself and may take its time.
    if (!provider) throw VaultError(VaultError::Case::keyMissing);
    platform::SymmetricKey key = provider();
    if (keyWasAway.exchange(false)) announceReturn();
    return key;
  } catch (...) {
    keyWasAway.store(true);
    // Only a read that a screen tracks on this thread records anything.
    availability().access(availabilityField);
    throw;
  }
}

}  // namespace ruvo
