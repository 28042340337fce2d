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

#include "crypto/DoubleRatchet.hpp"
#include "crypto/SchnorrKey.hpp"
#include "files/BlobStore.hpp"
#include "groups/GroupSession.hpp"
#include "messenger/AppSettings.hpp"
#include "model/ModelContainer.hpp"
#include "platform/Bytes.hpp"
#include "platform/Clock.hpp"
#include "platform/TaskHandle.hpp"
#include "protocol/Date.hpp"
#include "protocol/GroupWire.hpp"
#include "protocol/NostrEvent.hpp"
#include "protocol/WireMessage.hpp"
#include "tor/service/TorService.hpp"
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
class OutboxItem;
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
    // The Tor service's surroundings; its clock is the messenger's and, when none are given, its
    // built-in bridges are the messenger's own lines.
    TorService::Environment tor;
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

  // ---- Sealing and sending pairwise messages ----
  // The first message of an accepted invitation: the invitation's mailbox (hex) and the KEM
  // ciphertext of the handshake.
  struct FirstMessage {
    std::string mailbox;
    Bytes kemCiphertext;
  };
  // Takes a message, its contact, the id of the chat message whose delivery the outbox reports
  // and the first-message pair; seals it with the contact's ratchet into a signed kind-1059
  // event, stores the new ratchet and address book, queues the event in the outbox, saves, writes
  // the store and flushes the outbox. Throws the first failure (CryptoError(invalidKey) for a
  // contact without ratchet or book, VaultError, the coders', the save's and the store's errors).
  void sendWireMessage(const WireMessage& message, const std::shared_ptr<Contact>& contact,
                       std::optional<QUuid> messageID = std::nullopt,
                       const std::optional<FirstMessage>& first = std::nullopt);
  // Takes a text and a contact; sends the trimmed text as a new outgoing message. Does nothing
  // for a blank text or a chat that cannot send; throws what sealing or sending throws (a message
  // that was stored but could not be queued is marked failed first).
  void sendText(const std::string& text, const std::shared_ptr<Contact>& contact);
  // Takes a timer (none: off) and a contact; sets it and tells the contact; throws what sending
  // throws (the timer stays set).
  void setDisappearingTimer(std::optional<std::int64_t> seconds,
                            const std::shared_ptr<Contact>& contact);
  // Takes a message; uploads its file again or publishes its outbox item again. Never throws.
  void retryMessage(const std::shared_ptr<ChatMessage>& message);
  // Take a chat; return the isolation group of its connections ("shared" on the direct route).
  std::string contactIsolationKey(const Contact& contact) const;
  std::string groupIsolationKey(const ChatGroup& group) const;
  // Takes a contact; returns its opened ratchet, or nothing. Never throws.
  std::optional<DoubleRatchet> openRatchet(const Contact& contact) const;
  // Takes a contact; returns the smaller of the own and the contact's feature level.
  int commonFeatureLevel(const Contact& contact) const;
  // Take an id; return the message or contact with it, or nullptr. Never throw.
  std::shared_ptr<ChatMessage> messageWithID(const QUuid& id) const;
  std::shared_ptr<Contact> contactWithID(const QUuid& id) const;
  // Takes nothing; returns the current wall-clock time of the messenger's clock.
  Date currentDate() const;
  // Takes a closed range of seconds; returns a uniformly drawn amount from the secure generator
  // (53-bit resolution, both ends reachable). Never throws.
  static double randomSeconds(double lower, double upper);
  // Takes a message id; uploads its file (arrives with file sending).
  QCoro::Task<> uploadFile(QUuid messageID);

  // ---- Outbox and delivery ----
  // Takes nothing; waits for a running server check, runs a new one and flushes the outbox;
  // returns true when some relay succeeded at most 60 s before the call. Never throws.
  QCoro::Task<bool> retryAfterServerCheck();
  // Takes one due item's event, relays, isolation group, event id and message id; publishes it
  // and records the result on the item and its message. Never throws.
  QCoro::Task<> publishOutboxItem(NostrEvent event, std::vector<std::string> itemRelays,
                                  std::string isolation, std::string eventID,
                                  std::optional<QUuid> messageID);
  // Takes a kept item and now; returns true when its one republish is due and still useful
  // (its relays then refreshed); deletes a due item that is no longer useful.
  bool republishIsDue(const std::shared_ptr<OutboxItem>& item, Date now);
  // Takes an item that a relay accepted and now; deletes it or keeps it for one republish.
  void settleAcceptedItem(const std::shared_ptr<OutboxItem>& item, Date now);

  // ---- Automatic messages ----
  // Takes a key; starts its random wait unless one is running.
  void startWaiting(WaitingKey key);
  // Takes a kind, a contact and message ids (receipts only); sends it now. Throws when a
  // receipt, hello or relay update cannot be sent.
  void sendAutomatic(Automatic kind, const std::shared_ptr<Contact>& contact,
                     const std::vector<QUuid>& messageIDs);
  // Takes a contact; tells it the own feature level when it was told a lower one. Never throws.
  void sendFeatures(const std::shared_ptr<Contact>& contact);
  // Take message ids and a group; acknowledge them in the group, later or now.
  void queueGroupReceipt(const std::vector<QUuid>& messageIDs,
                         const std::shared_ptr<ChatGroup>& group);
  void sendGroupReceipt(const std::vector<QUuid>& messageIDs,
                        const std::shared_ptr<ChatGroup>& group);
  // Takes a group message, the group and the message id; seals and queues it for the group's
  // epoch (arrives with group messaging). Throws when it cannot seal or queue.
  void broadcastToGroup(const GroupWire& message, const std::shared_ptr<ChatGroup>& group,
                        std::optional<QUuid> messageID);

  // ---- Receiving and applying pairwise events ----
  // Takes an event id; records it as handled (a new SeenEvent, saved by the caller) unless it
  // was rejected or is seen already. Never throws.
  void markSeen(const std::string& eventID);
  // Takes an event id; remembers it as rejected for this run, keeping the newest 5000 ids.
  void rememberRejected(const std::string& eventID);
  // Takes a contact's opened address book and ratchet and the contact; makes the contact's
  // current listening mailboxes routable until the next planning. Never throws beyond allocation.
  void recordReceivedAddress(const AddressBook& book, const DoubleRatchet& ratchet,
                             const Contact& contact);
  // Takes an opened message and the contact it came from; applies it to the contact, its
  // messages and the outbox. Throws the storage key's and the models' errors, immediate
  // automatic sending's errors and the group handler's errors.
  void applyWireMessage(const WireMessage& message, const std::shared_ptr<Contact>& contact);
  // Takes the opened (still padded) bytes of a message of no known case and its contact; stores
  // a visible placeholder keeping those bytes sealed. Throws the storage key's or the cipher's
  // error, and then inserts nothing.
  void storeUnsupportedMessage(ByteView plaintext, const std::shared_ptr<Contact>& contact);
  // Takes a received event, its message key and its contact; signs a deletion request for the
  // event with the key its author signed with, and sends it with the contact's next deletion
  // turn (or now when replies are not delayed). Never throws.
  void queueDeletionRequest(const NostrEvent& event, ByteView messageKey,
                            const std::shared_ptr<Contact>& contact);
  // Takes the store (or null), the pool, a deletion request, relays and an isolation group;
  // writes the store and, when that worked, publishes the request once. Never throws.
  static void publishDeletionRequest(EncryptedStore* store, RelayPool& pool, NostrEvent event,
                                     std::vector<std::string> relays, std::string isolation);
  // Takes a contact's ratchet and the contact; returns the extra receive address key to listen
  // under, or nothing.
  std::optional<Bytes> nextReceiveAddressKey(const DoubleRatchet& ratchet,
                                             const Contact& contact) const;
  // Takes nothing; asks for a subscription refresh a moment later (arrives with planning).
  void scheduleSubscriptionRefresh();
  // Takes an event at a group mailbox, the mailbox and its owner; the whole group receive path
  // (arrives with group messaging).
  void receiveGroupEvent(const NostrEvent& event, const std::string& mailbox,
                         const GroupMailbox& owner);
  // Takes a group management message and its contact (arrives with group messaging); throws
  // what the group path throws.
  void handleGroupManagement(const WireMessage& message, const std::shared_ptr<Contact>& contact);
  // Takes a message id; downloads its file (arrives with file download).
  void downloadFile(const QUuid& messageID);

  // ---- Stored properties, in declaration order ----
  std::unique_ptr<RelayPool> relays;
  AppSettings& settings;
  // The built-in Tor route: made in state off; its ready callback is `torBecameReady`.
  std::unique_ptr<TorService> tor;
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
