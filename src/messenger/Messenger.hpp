#pragma once

#include <QObject>
#include <QPointer>
#include <QUuid>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QCoroTask>

#include "crypto/SchnorrKey.hpp"
#include "files/BlobStore.hpp"
#include "groups/GroupSession.hpp"
#include "messenger/AppSettings.hpp"
#include "model/ModelContainer.hpp"
#include "platform/Bytes.hpp"
#include "platform/Clock.hpp"
#include "platform/TaskHandle.hpp"
#include "protocol/Date.hpp"
#include "protocol/NostrEvent.hpp"
#include "relay/CatchUpScan.hpp"
#include "relay/ListeningPlan.hpp"
#include "relay/ProxySetting.hpp"
#include "relay/RelayEnvironment.hpp"
#include "relay/RelayPool.hpp"

namespace ruvo {

class ChatGroup;
class ChatMessage;
class Contact;
class EncryptedStore;
namespace platform {
class SessionSignals;
}

// The one controller of the messaging core: owns the relay pool, holds the settings, the model
// container with its main context and the encrypted store, and keeps the in-memory state that
// sending, receiving, subscriptions, automatic messages, transfers and housekeeping share. Made
// once, then started and stopped around locks and backups. Main thread only.
class Messenger final : public QObject {
  Q_OBJECT

 public:
  // The kinds of message the messenger sends by itself, each after its own random wait.
  enum class Automatic { receipt, hello, features, deletion, groupReceipt, relays };

  // One running wait of automatic messages: per contact (or group, for group receipts) and kind.
  struct WaitingKey {
    QUuid contact;
    Automatic kind = Automatic::receipt;
    bool operator==(const WaitingKey&) const = default;
    bool operator<(const WaitingKey& other) const {
      return contact != other.contact ? contact < other.contact : kind < other.kind;
    }
  };

  // The owner of a pairwise mailbox that is listened for.
  struct MailboxOwner {
    QUuid contact;
    std::optional<std::uint32_t> index;
    std::optional<Bytes> addressKey;
  };
  // Where a pairwise message was sealed to (kept only in a test host).
  struct SentAddress {
    QUuid contact;
    std::uint32_t index = 0;
  };
  // The owner of a group mailbox that is listened for.
  struct GroupMailbox {
    QUuid group;
    GroupSession::Address address;
  };

  // The four repeating tasks, in the order `start` starts them.
  enum class Tick { outbox, housekeeping, listening, serverHealth };
  Q_ENUM(Tick)

  using BlobStoreFactory = std::function<std::unique_ptr<BlobStore>(const ProxySetting& route,
                                                                    const std::string& isolation)>;

  // What the messenger takes from the outside world. Tests pass a virtual clock, in-process
  // relay sockets and session signals on a private bus.
  struct Environment {
    platform::Clock* clock = &platform::Clock::system();
    RelayEnvironment relay = RelayEnvironment::system();
    // Makes the source of the system's sleep signal, parented to the messenger; null for none.
    std::function<platform::SessionSignals*(QObject* parent)> makeSessionSignals;
    // Takes nothing; returns the real clock, relays and the logind signals of the system bus.
    static Environment system();
  };

  static constexpr int currentFeatureLevel = 4;
  static constexpr std::chrono::seconds outboxPeriod{30};
  static constexpr std::chrono::seconds housekeepingPeriod{5};
  static constexpr std::chrono::seconds listeningPeriod{60};
  static constexpr std::chrono::seconds firstServerCheckDelay{120};

  // Takes the model container, the settings (kept by reference, shared with the screens), the
  // optional store and the environment; makes the pool (offline unless the route is direct,
  // with the signed list's servers blocked on the direct route), installs the pool and Tor
  // callbacks and the quit and sleep observers. Never fails.
  Messenger(std::shared_ptr<ModelContainer> container, AppSettings& settings, EncryptedStore* store,
            Environment environment = Environment::system(), QObject* parent = nullptr);
  ~Messenger() override;

  // Takes nothing; runs the start sequence and starts the four repeating tasks, the first work
  // of each one period later. Tasks of an earlier start still running are cancelled first.
  // Never fails.
  void start();
  // Takes nothing; sends what waits, saves, cancels the repeating tasks, the listening timer and
  // a pending subscription refresh, and closes every relay connection. Never fails.
  void stop();
  // Takes nothing; sends every waiting automatic message now, saves the context and writes the
  // store. Failures are dropped. Never fails.
  void flushBeforeSleep();
  // Takes the local SOCKS5 port of Tor that has just become ready; while running it applies the
  // network settings again, while stopped it only records the route for the next start.
  void torBecameReady(std::uint16_t port);

  bool isRunning() const noexcept { return running_; }
  // The Tor port that became ready while the messenger was stopped, for the next start.
  std::optional<std::uint16_t> torPortWhileStopped() const noexcept { return torPortWhileStopped_; }
  const platform::Clock& clock() const noexcept { return *clock_; }

  // ---- Observed state: each setter tells observers only when the value changes. ----
  int ownFeatureLevel() const noexcept { return ownFeatureLevel_; }
  void setOwnFeatureLevel(int level);
  bool isCheckingRelays() const noexcept { return isCheckingRelays_; }
  void setIsCheckingRelays(bool checking);
  const std::optional<Date>& serverListFetched() const noexcept { return serverListFetched_; }
  void setServerListFetched(std::optional<Date> date);
  const std::map<QUuid, double>& transfers() const noexcept { return transfers_; }
  void setTransfers(std::map<QUuid, double> transfers);

  // ---- Operations of the start sequence and the repeating tasks ----
  void expireInvitations(Date now);
  void pruneSeenEvents();
  void deleteExpiredMessages(Date now);
  void applyNetworkSettings();
  void reapplyUnsupportedMessages();
  void replayHeldGroupEvents();
  // Returns true when an epoch was dropped.
  bool pruneGroupEpochs(Date now);
  // Throws only when replies are not delayed and sending fails.
  void scheduleAutomatic(Automatic kind, const std::shared_ptr<Contact>& contact,
                         std::vector<QUuid> messageIDs);
  void fireAutomatic(WaitingKey key);
  void announcePostQuantumKeys();
  void resumeDownloads();
  void flushOutbox();
  void handleIncomingEvent(const NostrEvent& event);
  void updateListening(Date now);
  void refreshSubscriptions();
  void rekeyDueGroups(Date now);
  // One server health check; the next one comes `serverCheckInterval` later.
  QCoro::Task<> checkServers();
  platform::Clock::Duration serverCheckInterval() const;
  static platform::Clock::Duration defaultAutomaticDelay(Automatic kind);
  static std::unique_ptr<BlobStore> defaultBlobStore(const ProxySetting& route,
                                                     const std::string& isolation);

  // ---- Stored properties, in declaration order ----
  std::unique_ptr<RelayPool> relays;
  AppSettings& settings;
  // The Tor controller joins here; until then `torBecameReady` is its ready callback.
  std::function<void(const std::shared_ptr<Contact>&, const std::shared_ptr<ChatMessage>&)>
      onIncomingText;
  std::function<void(const std::shared_ptr<ChatGroup>&, const std::shared_ptr<ChatMessage>&)>
      onIncomingGroupMessage;
  std::shared_ptr<ModelContainer> container;
  ModelContext& context;
  EncryptedStore* store;
  std::vector<platform::TaskHandle> timers;
  std::set<std::string> inFlight;
  std::map<std::string, MailboxOwner> addressMap;
  std::map<std::string, SentAddress> sentAddressLog;
  std::set<QUuid> postQuantumKeyAsked;
  std::map<std::string, GroupMailbox> groupAddressMap;
  std::map<std::string, SchnorrKey> keyCache;
  std::map<QUuid, ListeningPlan> listeningPlans;
  std::optional<platform::TaskHandle> listeningTimer;
  std::map<QUuid, CatchUpScan> scans;
  std::map<QUuid, Date> nextScan;
  std::map<QUuid, QUuid> scanBroughtForwardBy;
  std::vector<QMetaObject::Connection> systemObservers;
  std::function<platform::Clock::Duration(Automatic)> automaticDelay = defaultAutomaticDelay;
  std::map<WaitingKey, platform::TaskHandle> waiting;
  std::map<QUuid, std::vector<QUuid>> waitingReceipts;
  std::map<QUuid, std::vector<std::function<void()>>> waitingDeletions;
  BlobStoreFactory blobStore = defaultBlobStore;
  std::set<QUuid> uploading;
  platform::Clock::Duration torWaitForFiles = std::chrono::seconds(120);
  std::optional<std::string> appliedDNS;
  std::optional<platform::TaskHandle> subscriptionRefresh;
  std::set<std::string> rejected;
  std::vector<std::string> rejectedOrder;

 signals:
  void ownFeatureLevelChanged();
  void isCheckingRelaysChanged();
  void serverListFetchedChanged();
  void transfersChanged();
  // A repeating task did its work (for the self-test log and the tests of the schedule).
  void tickWorked(Messenger::Tick tick);

 private:
  void startRepeatingTasks();
  static QCoro::Task<> serverHealthLoop(QPointer<Messenger> self, platform::Clock* clock,
                                        std::shared_ptr<platform::CancelHandle> cancel);

  platform::Clock* clock_;
  bool running_ = false;
  std::optional<std::uint16_t> torPortWhileStopped_;
  int ownFeatureLevel_ = currentFeatureLevel;
  bool isCheckingRelays_ = false;
  std::optional<Date> serverListFetched_;
  std::map<QUuid, double> transfers_;
};

}  // namespace ruvo
