#pragma once

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <QCoroTask>

#include "crypto/DoubleRatchet.hpp"
#include "crypto/SchnorrKey.hpp"
#include "files/BlobStore.hpp"
#include "groups/GroupSession.hpp"
#include "messenger/AppSettings.hpp"
#include "messenger/BackupContents.hpp"
#include "messenger/ListeningInputs.hpp"
#include "messenger/OpenRatchets.hpp"
#include "model/ModelContainer.hpp"
#include "platform/Bytes.hpp"
#include "platform/Clock.hpp"
#include "platform/TaskHandle.hpp"
#include "platform/crypto/PlatformCrypto.hpp"
#include "protocol/Date.hpp"
#include "protocol/GroupWire.hpp"
#include "protocol/NostrEvent.hpp"
#include "protocol/WireMessage.hpp"
#include "relay/CatchUpScan.hpp"
#include "relay/Listener.hpp"
#include "relay/ListeningPlan.hpp"
#include "relay/ProxySetting.hpp"
#include "relay/RelayEnvironment.hpp"
#include "relay/RelayPool.hpp"
#include "tor/service/TorService.hpp"

namespace ruvo {

class ChatGroup;
class ChatMessage;
class Contact;
class EncryptedStore;
class OutboxItem;
struct SealedAttachment;
class SealingBlob;
namespace platform {
class SessionSignals;
namespace dns {
class DohResolver;
class ResolvingSocksShim;
}  // namespace dns
}  // namespace platform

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

  using MailboxOwner = ruvo::MailboxOwner;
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
  // optional store and the environment; makes the pool (offline until the user has chosen how
  // to connect and unless the route is direct, with the signed list's servers blocked on the
  // direct route), installs the pool and Tor callbacks and the quit and sleep observers. Never
  // fails.
  Messenger(std::shared_ptr<ModelContainer> container, AppSettings& settings, EncryptedStore* store,
            Environment environment = Environment::system(), QObject* parent = nullptr);
  // Cancels every task of its own, transfers included; nothing of it runs on afterwards.
  ~Messenger() override;

  // Takes nothing; runs the start sequence and starts the four repeating tasks, the first work
  // of each one period later. Tasks of an earlier start still running are cancelled first.
  // Never fails.
  void start();
  // Takes nothing; sends what waits, saves, cancels the repeating tasks, a running health check,
  // the listening timer, a pending subscription refresh, the file transfers and the deletions of
  // server copies, and closes every relay connection; until the next start nothing connects.
  // Never fails.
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
  using Messages = std::vector<std::shared_ptr<ChatMessage>>;
  // The messages that each message step of the start may act on, found in one pass over all of
  // them: over a large store a pass of each step's own holds up the window that much longer.
  // Each list is a superset of what its step acts on (the step applies its own condition), as
  // long as no message is added in between; a step given no list fetches its own.
  struct StartMessages {
    Messages expiring;     // with an expiry date
    Messages sending;      // outgoing and still sending
    Messages unsupported;  // placeholders of content this version could not apply
    Messages withFile;
  };
  // Takes nothing; returns the start's lists, or nothing when the pass fails. Never throws.
  std::optional<StartMessages> findStartMessages() const;
  // Takes a condition and the messages it may hold for (null: all of them); returns those still
  // in the store that it holds for, in their order. Throws what the condition throws.
  Messages messagesWhere(const std::function<bool(const ChatMessage&)>& condition,
                         const Messages* candidates) const;
  void expireInvitations(Date now);
  void pruneSeenEvents();
  void deleteExpiredMessages(Date now, const Messages* candidates = nullptr);
  // Takes nothing; applies the stored route (resolver, then proxy or Tor), refreshes the
  // subscriptions and flushes the outbox. Before the user has chosen how to connect the pool
  // stays offline and nothing else happens but the refresh. Never throws.
  void applyNetworkSettings();
  // Takes the placeholders to look at (null: all); returns true when one was replayed.
  bool reapplyUnsupportedMessages(const Messages* candidates = nullptr);
  // Takes the messages to look at (null: all); marks failed every outgoing message still sending
  // that no outbox item publishes and no upload will offer, and saves. Never throws.
  void failMessagesWithoutOutboxItem(const Messages* candidates = nullptr) noexcept;
  // Takes the placeholders to look at (null: all); returns true when one was replayed.
  bool replayHeldGroupEvents(const Messages* candidates = nullptr);
  // Returns true when an epoch was dropped.
  bool pruneGroupEpochs(Date now);
  // Throws only when replies are not delayed and sending fails.
  void scheduleAutomatic(Automatic kind, const std::shared_ptr<Contact>& contact,
                         std::vector<QUuid> messageIDs);
  void fireAutomatic(WaitingKey key);
  void announcePostQuantumKeys();
  // Takes the messages with a file to look at (null: all).
  void resumeDownloads(const Messages* candidates = nullptr);
  // Publishes every due outbox item once what was saved by now is on the disk (the store writes
  // it on a thread of its own; nothing leaves before it is written).
  void flushOutbox();
  // Takes the event ids to publish, or null for all; publishes the due items among them now.
  void publishOutbox(const std::set<std::string>* only);
  // After a save that queued sealed events: a store that cannot write makes the send throw now,
  // as it did before the event was queued; else the write goes on beside what follows.
  void writeQueuedEvents();
  void handleIncomingEvent(const NostrEvent& event);
  void updateListening(Date now);
  // Plans the listeners and send targets and, while running, hands them to the pool.
  void refreshSubscriptions();
  void rekeyDueGroups(Date now);
  // One server health check; the next one comes `serverCheckInterval` later. `stop` cancels a
  // running check, which then records and changes nothing.
  QCoro::Task<> checkServerHealth();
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
  // Takes the mailbox, the message key and the envelope of a sealed message and now; returns the
  // signed kind-1059 event that carries it: signed with a key only this message's key gives, dated
  // back by up to two days, expiring after the retention period. Never throws beyond allocation.
  NostrEvent sealedMessageEvent(const std::string& mailbox, ByteView messageKey, ByteView envelope,
                                Date now) const;
  // Takes a text and a contact; sends the trimmed text as a new outgoing message. Does nothing
  // for a blank text or a chat that cannot send; throws what sealing or sending throws (a message
  // that was stored but could not be queued is marked failed first).
  void sendText(const std::string& text, const std::shared_ptr<Contact>& contact);
  // Takes a timer (none: off) and a contact; sets it, no shorter than 5 s, and tells the contact;
  // throws std::invalid_argument for a negative timer (nothing changes) and what sending throws
  // (the timer stays set).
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
  // Takes a message id, an optional cancel handle, the sealed file when it is at hand (else it
  // is read from the files folder on a worker) and the blob still being sealed, when there is
  // one (its parts are taken as they are sealed, and the offer waits for the end of the
  // sealing); uploads its file's parts to two servers, then sends the offer. A cancel ends it
  // where it stands, leaving the message uploading. A sealed file that is gone fails the message.
  QCoro::Task<> uploadFile(QUuid messageID, std::shared_ptr<platform::CancelHandle> cancel = {},
                           std::optional<Bytes> blob = std::nullopt,
                           std::shared_ptr<SealingBlob> sealing = {});

  // ---- Outbox and delivery ----
  // Takes nothing; waits for a running server check, runs a new one and flushes the outbox;
  // returns true when some relay succeeded at most 60 s before the call, false when the
  // messenger is stopped meanwhile. Never throws.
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
  // Takes a chat's id; returns how many receipts wait for it. Never throws.
  std::size_t waitingReceiptCount(const QUuid& chat) const;
  // Takes a chat's id and an earlier count; forgets the receipts queued for it since then: a
  // message that is not kept must not be acknowledged. Never throws.
  void dropReceiptsSince(const QUuid& chat, std::size_t count);
  // Take message ids and a group; acknowledge them in the group, later or now.
  void queueGroupReceipt(const std::vector<QUuid>& messageIDs,
                         const std::shared_ptr<ChatGroup>& group);
  void sendGroupReceipt(const std::vector<QUuid>& messageIDs,
                        const std::shared_ptr<ChatGroup>& group);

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
  // Takes nothing; asks for a subscription refresh 0.15 s later unless one is pending.
  void scheduleSubscriptionRefresh();
  // Takes an event at a group mailbox, the mailbox and its owner; opens it with the group's
  // session and applies its content. Never throws.
  void receiveGroupEvent(const NostrEvent& event, const std::string& mailbox,
                         const GroupMailbox& owner);
  // Takes a group management message and the contact whose chat carried it; applies it when that
  // contact may send it. Throws the sealing and epoch errors of the accepted cases.
  void handleGroupManagement(const WireMessage& message, const std::shared_ptr<Contact>& contact);
  // Takes a message id; downloads its file (see the overload that takes the message).
  void downloadFile(const QUuid& messageID);

  // ---- Groups: creation, invitations and joining ----
  // Takes a name and the contacts to invite; makes an active group of which this device is the
  // creator, saves it, invites the contacts and listens at its mailboxes. Throws GroupError
  // (emptyName, tooMany, notConnected, needsNewerRuvo, noPublicRelays), key and sealing
  // errors, the save's and the invitations' errors (the group then stays saved).
  std::shared_ptr<ChatGroup> createGroup(const std::string& name,
                                         const std::vector<std::shared_ptr<Contact>>& members);
  // The same, for a screen that must not make the group twice: once the group is saved it is
  // returned, and an invitation's error is handed back in `inviteFailure` (null when all went
  // out) instead of thrown. Errors before the save are thrown as above.
  std::shared_ptr<ChatGroup> createGroup(const std::string& name,
                                         const std::vector<std::shared_ptr<Contact>>& members,
                                         std::exception_ptr& inviteFailure);
  // Takes contacts and a group this device created; sends each contact that is not a member an
  // invitation and records it in the roster. Throws GroupError and the first sending error
  // (invitations sent before it stay recorded).
  void inviteToGroup(const std::vector<std::shared_ptr<Contact>>& contacts,
                     const std::shared_ptr<ChatGroup>& group);
  // Takes an invited group; sends the join to its creator and moves it to joining. Throws
  // GroupError(notConnected), key, sealing, sending and saving errors.
  void joinGroup(const std::shared_ptr<ChatGroup>& group);
  // Takes an invited group; tells its creator when possible and deletes it. Never throws.
  void declineGroupInvitation(const std::shared_ptr<ChatGroup>& group);
  // Takes nothing; returns the own name in groups: the cleaned display name or "Someone".
  std::string groupDisplayName() const;
  // Takes contacts and how many people already count; throws GroupError (tooMany, notConnected,
  // needsNewerRuvo) for the first that cannot be invited.
  void checkInvitees(const std::vector<std::shared_ptr<Contact>>& contacts,
                     int alreadyCounted) const;

  // ---- Groups: broadcast and actions ----
  // Takes a group message, the group and the id of the chat message it carries (or nothing);
  // on the creator's device first replaces an epoch that some member was never given, then
  // seals it for the group's current epoch into a signed event, stores the advanced session,
  // queues the event, saves, writes the store and flushes the outbox. Throws
  // GroupError(notAllowed) outside an active group that lists this side, and the coders', the
  // sealing's, the save's and the store's errors.
  void broadcastToGroup(const GroupWire& message, const std::shared_ptr<ChatGroup>& group,
                        std::optional<QUuid> messageID);
  // Takes a text and a group; sends the trimmed text as a new outgoing message. Does nothing for
  // a blank text or a group that cannot send; throws what broadcasting throws.
  void sendGroupText(const std::string& text, const std::shared_ptr<ChatGroup>& group);
  // Takes the path of a file the user picked and a group; attaches it as sendFile does for a
  // chat. Throws FileError and what sendGroupFileData throws.
  void sendGroupFile(const std::string& path, const std::shared_ptr<ChatGroup>& group);
  // Takes plain bytes, a file name, a type and a group; stores the outgoing message at once and
  // seals and keeps the file on a worker, then starts its upload (as sendFileData for a chat).
  // Does nothing for a group that cannot send. Throws FileError(tooLarge), the record's sealing
  // and the save errors.
  void sendGroupFileData(ByteView data, const std::string& name, const std::string& type,
                         const std::shared_ptr<ChatGroup>& group);
  // As above, taking over bytes already read (a file of 25 MB is not copied on the main thread).
  void sendGroupFileData(Bytes&& data, const std::string& name, const std::string& type,
                         const std::shared_ptr<ChatGroup>& group);
  // Take a timer (none: off; at least 5 s) or a name and a group this device created; set it and
  // tell the members. Throw std::invalid_argument for a negative timer, GroupError (notAllowed,
  // emptyName), the name's sealing error and what broadcasting throws; a broadcast that fails
  // before its message is queued puts the old value back, one that fails later keeps the change,
  // which goes out with the queued message.
  void setGroupTimer(std::optional<std::int64_t> seconds, const std::shared_ptr<ChatGroup>& group);
  void renameGroup(const std::string& name, const std::shared_ptr<ChatGroup>& group);
  // Take a group; change it as the group screens ask. Never throw.
  void markGroupRead(const std::shared_ptr<ChatGroup>& group);
  void leaveGroup(const std::shared_ptr<ChatGroup>& group);
  void deleteGroup(const std::shared_ptr<ChatGroup>& group);
  void blockGroupMember(const QUuid& memberID, const std::shared_ptr<ChatGroup>& group);
  void unblockGroupMember(const QUuid& memberID, const std::shared_ptr<ChatGroup>& group);
  // Takes a member id and a group this device created; starts an epoch without the member, then
  // tells it. Throws GroupError(notAllowed), the roster's sealing error and the epoch's errors,
  // each before the member is told (the roster is then as before).
  void removeGroupMember(const QUuid& memberID, const std::shared_ptr<ChatGroup>& group);

  // ---- Groups: epochs and maintenance ----
  // Takes a group this device created, the new epoch's members and now; makes the epoch current,
  // writes the membership notices, sends the epoch to every other member, saves and refreshes
  // the subscriptions. Throws GroupError(notAllowed), the session's CryptoError and the save's.
  void startNewEpoch(const std::shared_ptr<ChatGroup>& group,
                     const std::vector<GroupMember>& members, Date now);
  // Takes the previous and the new member list, the own member id (null: none is the own one)
  // and a group; writes the notices of changed keys, joins and departures into the group's
  // conversation (unsaved). Never throws.
  void postMembershipNotices(const std::vector<GroupMember>& previous,
                             const std::vector<GroupMember>& current, const QUuid& me,
                             const std::shared_ptr<ChatGroup>& group);
  // Takes a member, the session and the roster's member -> contact map; returns true when the
  // member can open the padded envelope form. Never throws.
  bool supportsShapedEnvelopes(const GroupMember& member, const GroupSession& session,
                               const std::map<QUuid, QUuid>& contacts) const;

  // ---- Groups: receiving ----
  // Takes an opened group message, its sender and the group; applies it. Throws the storage
  // key's, the models' and the epoch's errors.
  void applyGroupWire(const GroupWire& wire, const GroupMember& sender,
                      const std::shared_ptr<ChatGroup>& group);
  // Takes the opened bytes of a group message this version cannot read, its sender and the
  // group; stores a placeholder that keeps them sealed. Throws the storage key's and the
  // cipher's errors, and then inserts nothing.
  void storeUnsupportedGroupMessage(ByteView plaintext, const GroupMember& sender,
                                    const std::shared_ptr<ChatGroup>& group);
  // Takes a sender, a new incoming message and the group; inserts it with its sender, counts it
  // unread, queues its receipt and tells the app. Throws the storage key's and the cipher's
  // errors before inserting anything.
  void storeIncomingGroupMessage(const GroupMember& sender,
                                 const std::shared_ptr<ChatMessage>& message,
                                 const std::shared_ptr<ChatGroup>& group);
  // Takes a group id; returns the group, or nullptr. Never throws.
  std::shared_ptr<ChatGroup> groupWithID(const QUuid& id) const;

  // ---- Subscription planning ----
  using SendTargets = std::map<std::string, std::set<std::string>>;
  // Takes a date; returns the listeners of every chat and running catch-up scan at that date.
  // Rebuilds the routing maps, the key cache, the listening plans and the scans on the way, and
  // arms the listening timer. Never throws.
  std::vector<Listener> plannedListeners(Date now);
  // Takes nothing; returns, per isolation group, the relays that sending keeps connected.
  SendTargets sendTargets();
  // The active groups, each with its session when that opens: a refresh opens them once for
  // both of its uses (a session is unsealed and parsed from its JSON on every opening).
  using ActiveGroups =
      std::vector<std::pair<std::shared_ptr<ChatGroup>, std::optional<GroupSession>>>;
  ActiveGroups openActiveGroups();
  std::vector<Listener> plannedListeners(Date now, const ActiveGroups& groups);
  SendTargets sendTargets(const ActiveGroups& groups);
  // Takes a contact; returns what its listening is planned from, kept while its boxes stay the
  // same, or nullptr when it has no book that opens. Never throws beyond allocation.
  const ListeningInputs::Inputs* listeningInputsOf(const Contact& contact);
  // Takes nothing; derives the pairwise mailbox keys that the next planning needs and the key
  // cache lacks off the GUI thread, and puts them in the cache, so that a start over many chats
  // does not derive them all in one turn. Only reads the models. Never throws beyond allocation.
  QCoro::Task<> deriveMailboxKeysAhead();
  // Takes nothing; opens the ratchets of the most recently active connected chats (as many as
  // are kept open) and makes the key objects their next send needs off the GUI thread, so that
  // the first send after a start neither unseals its ratchet nor makes its keys. A state stored
  // meanwhile is left as it is. Never throws beyond allocation.
  QCoro::Task<> openRatchetsAhead();
  // Takes a group's session and id; makes its present mailboxes routable until the next
  // planning. Never throws.
  void updateGroupAddresses(const GroupSession& session, const QUuid& group);
  // Takes a date; returns the earliest created_at that listening asks relays for: the retention
  // period plus the most by which senders move an event back.
  Date listeningFloor(Date now) const;

  // ---- Listening roll-over and catch-up scans ----
  // Take a contact (or nothing) and a date; start its scan, or arm the timer for the next change
  // of plans and scans. Never throw.
  void scheduleCatchUpScan(const std::shared_ptr<Contact>& contact, Date now);
  void scheduleListeningTimer(Date now);

  // ---- Contacts and invitations ----
  // Takes a label and a lifetime in seconds; returns the new invited contact, saved and listened
  // for. Throws the invitation's, the vault's and the save's errors (nothing is inserted then).
  std::shared_ptr<Contact> createInvitation(const std::string& label, double lifetime);
  // Why a well-formed invitation is refused: it is this device's own open invitation, or this
  // device accepted it already. Either would make a chat that never connects. `what` is the text
  // the new-chat screen shows.
  class InvitationError : public std::runtime_error {
   public:
    enum class Case { ownInvitation, alreadyAccepted };
    explicit InvitationError(Case errorCase);
    Case errorCase() const noexcept { return case_; }

   private:
    Case case_;
  };
  // Takes a link and a name; returns the new connecting contact whose hello is queued. Throws
  // CryptoError for a malformed or expired link, InvitationError for an own open invitation or
  // one accepted before, and the vault's and sending's errors.
  std::shared_ptr<Contact> acceptInvitation(const std::string& link, const std::string& name);
  // Take a contact; change it as the chat and contact screens ask. Never throw.
  void unblockContact(const std::shared_ptr<Contact>& contact);
  void markRead(const std::shared_ptr<Contact>& contact);
  void endChat(const std::shared_ptr<Contact>& contact);
  void deleteContact(const std::shared_ptr<Contact>& contact);
  // Takes a contact and a date; returns true when one of its texts has not gone out for over
  // 120 s.
  bool hasStuckMessages(const Contact& contact, Date now) const;

  // ---- Network route ----
  // Take nothing; on the direct route, keep the signed list's servers out of the pool and
  // replace them in the user's lists by built-in ones (telling contacts of a relay change).
  // Never throw.
  void blockListedServers();
  void dropListedServers();

  // ---- Relay changes ----
  // Takes the new relay list; stores it and tells every connected contact whose relays differ.
  // Never throws.
  void applyRelayChange(const std::vector<std::string>& newRelays);
  // Takes a date; sends the relay list again to contacts that were last told long ago. Never
  // throws.
  void reannounceRelays(Date now);

  // ---- Server health checks ----
  // What a health check asks of the outside world: the probe of one relay or file server (its
  // outcome, or nothing when cancelled), the fetch of the signed server list from one relay, the
  // keys a list must be signed with, and the catalog of each kind. `system` gives the real
  // services; tests put in-process probes and catalogs of their own servers here.
  struct HealthServices {
    // Each takes the running check's cancel handle and ends soon after it is cancelled.
    using Cancel = std::shared_ptr<platform::CancelHandle>;
    std::function<QCoro::Task<std::optional<ProbeOutcome>>(std::string url, ProxySetting proxy,
                                                           int retentionDays, Cancel cancel)>
        checkRelay;
    std::function<QCoro::Task<std::optional<ProbeOutcome>>(std::string url, ProxySetting proxy,
                                                           Cancel cancel)>
        checkFileServer;
    std::function<QCoro::Task<std::optional<NostrEvent>>(std::string relay, ProxySetting proxy,
                                                         std::string publisher, Cancel cancel)>
        fetchServerList;
    std::optional<SignedServerList::Keys> listKeys;
    std::function<ServerCatalog(const AppSettings& settings, ServerCatalog::Kind kind)> catalog;
    // Takes nothing; returns the real probes and fetch, the built-in keys and the settings'
    // catalogs. Never throws beyond allocation.
    static HealthServices system();
  };
  // One probe of a replacement step: takes a server URL, the route and the check's cancel
  // handle; returns the outcome, or nothing when cancelled.
  using ServerProbe = std::function<QCoro::Task<std::optional<ProbeOutcome>>(
      std::string url, ProxySetting proxy, HealthServices::Cancel cancel)>;
  // A server list and its health book after a replacement step.
  struct ServerReplacement {
    std::vector<std::string> servers;
    RelayHealthBook book;
  };
  // Takes nothing; asks the file servers to delete the copies of sent files older than the
  // retention period. Never throws.
  void deleteOldServerCopies();
  // Takes the route of the running health check, the relays that passed its probe and the
  // check's cancel handle; fetches the signed server list through them at most once a day, only
  // off the direct route, stores a newer valid list and blocks its servers on the direct route.
  // Stores nothing once cancelled. Never throws.
  QCoro::Task<> fetchServerListIfDue(ProxySetting proxy, std::vector<std::string> workingRelays,
                                     HealthServices::Cancel cancel);
  // Takes a server list, its health book and catalog, the route, the probe and the check's cancel
  // handle (none: never cancelled); returns the list with each dead server replaced in place by a
  // backup that passed the probe (or removed while 4 or more servers remain) and the book with
  // those removals; once cancelled, it probes no more. Never throws beyond allocation.
  QCoro::Task<ServerReplacement> replaceDeadServers(std::vector<std::string> servers,
                                                    RelayHealthBook book, ServerCatalog catalog,
                                                    ProxySetting proxy, ServerProbe probe,
                                                    HealthServices::Cancel cancel = {});
  // Takes nothing; starts a new epoch in every active group this device created. Never throws.
  void rekeyAllGroups();
  HealthServices healthServices = HealthServices::system();

  // ---- File sending, download and transfer routes ----
  // The error of attaching a file; `errorDescription` is the text the chat shows.
  class FileError : public std::exception {
   public:
    enum class Case { tooLarge, unreadable };
    explicit FileError(Case errorCase) : case_(errorCase) {}
    Case errorCase() const noexcept { return case_; }
    // "Files can be up to 25 MB." or "That file couldn't be read."
    std::string errorDescription() const;
    const char* what() const noexcept override;

   private:
    Case case_;
  };
  // The largest file that can be attached, in plain bytes (itself accepted).
  static constexpr std::int64_t largestFile = 26'214'400;
  // Takes the path of a file the user picked and the chat's contact; attaches it (a regular file
  // only, read up to the limit and one byte more) under its last path component and the uniform
  // type identifier of its MIME type ("public.data" when unknown). Throws FileError (tooLarge,
  // unreadable) and what sendFileData throws.
  void sendFile(const std::string& path, const std::shared_ptr<Contact>& contact);
  // Takes plain bytes, a file name, a type (identifier or MIME name; the record and the offer
  // get the identifier) and a contact; stores the outgoing message at once (sending, file state
  // uploading) and returns; a worker seals a copy of the bytes under a fresh key into the files
  // folder, then the upload starts. A sealing that fails marks the message failed. Does nothing
  // for a contact that cannot be sent to. Throws FileError(tooLarge) and the storage key's,
  // record sealing and save errors; every failure but the save's comes before the message is
  // inserted.
  void sendFileData(ByteView data, const std::string& name, const std::string& type,
                    const std::shared_ptr<Contact>& contact);
  // As above, taking over bytes already read (a file of 25 MB is not copied on the main thread).
  void sendFileData(Bytes&& data, const std::string& name, const std::string& type,
                    const std::shared_ptr<Contact>& contact);
  // Take a message id (or message); end the bookkeeping of its upload, or mark it failed and
  // save (a save error is dropped). Never throw.
  void finishUpload(const QUuid& messageID);
  void markUploadFailed(const QUuid& messageID);
  // Takes a message whose file is waiting or failed; marks it downloading and starts the task
  // that fetches, joins (on a worker thread) and checks its parts. Does nothing for any other
  // state, a message without file record or one without chat. Never throws.
  void downloadFile(const std::shared_ptr<ChatMessage>& message);
  // Take a message id; end the bookkeeping of its download, or mark it failed and save (a save
  // error is dropped). Never throw.
  void finishDownload(const QUuid& messageID);
  void markDownloadFailed(const QUuid& messageID);
  // Takes nothing; cancels every running upload and download and ends their bookkeeping. Their
  // messages stay uploading or downloading, with the parts done so far, for the next start to
  // resume; nothing of them reaches a file server or the store afterwards. Never throws.
  void cancelTransfers();
  // Takes a received offer and now; returns the new message that waits for its file, not yet
  // attached or inserted, or nullptr when the offer is not acceptable or its message is already
  // stored. Throws the storage key's and the cipher's errors.
  std::shared_ptr<ChatMessage> receivedFileOffer(const FileOffer& offer, Date now) const;
  // Takes a received offer; returns it with its hashes in lower case, or nothing when its parts
  // add up to more than a sealed file of its declared size can hold. Never throws.
  static std::optional<FileOffer> acceptedOffer(FileOffer offer);
  // Takes an optional cancel handle; returns the pool's route once it is not offline, or nothing
  // after `torWaitForFiles` or a cancel. Never throws.
  QCoro::Task<std::optional<ProxySetting>> waitForFileRoute(
      std::shared_ptr<platform::CancelHandle> cancel = {});
  // Takes a message; returns the isolation group of its file traffic: its chat's, or "shared".
  std::string transferIsolationKey(const ChatMessage& message) const;
  // Takes servers and a route; returns them without the signed list's servers on the direct
  // route, unchanged otherwise.
  std::vector<std::string> fileServersForTransfer(const std::vector<std::string>& servers,
                                                  const ProxySetting& route) const;
  // Takes a message id and a fraction; stores it only while the transfer has an entry.
  void setTransferProgress(const QUuid& messageID, double fraction);
  // Takes a message id; returns a progress function, callable from any thread, that hands each
  // fraction to setTransferProgress on the main thread while the messenger lives.
  BlobStore::Progress transferProgressRelay(const QUuid& messageID);
  // Takes a file's 32-byte key; returns the key that authorises its uploads and deletions on the
  // file servers (the same on both ends of a chat).
  static SchnorrKey fileSigningKey(ByteView fileKey);

  // ---- Backups ----
  // What a backup notes of the vault's protection, read when it is made.
  struct VaultProtection {
    std::function<bool()> hasPassphrase;
    std::function<bool()> hasBiometricUnlock;
    // Takes nothing; returns the shared vault's answers.
    static VaultProtection shared();
  };
  // Why a backup is refused while files are on their way: the store and the files folder must
  // not change while they are copied.
  static constexpr const char* transfersRunningText =
      "Wait until files finish sending and downloading.";
  // Takes nothing; returns true while a file is being sealed, uploaded or downloaded: what
  // prepareBackup refuses with transfersRunningText. Never throws.
  bool hasTransfersRunning() const noexcept;
  // Takes nothing; brings the messenger to rest and returns what a backup archive holds: the
  // storage key, the settings (without "databaseLastOpenedBy", with "backupHadAppLock" and
  // "backupHadTouchID") as a binary property list, the store and files folders and the app
  // version. Throws std::system_error(ENOTSUP) without a store and std::runtime_error with
  // transfersRunningText while a file is being sealed, uploaded or downloaded (both before
  // anything changes); after the stop, the store's write error, the storage key's VaultError and
  // the property list's std::runtime_error. The messenger stays stopped once it was stopped.
  Backup::Contents prepareBackup();
  // Takes nothing; returns true when this installation holds anything of the user's: a contact,
  // a group, an outbox item or an entry of the files folder. (The restore screens call the same
  // check storeStatistics.) Failed counts and an unlistable folder count as none. Never throws.
  bool hasLocalData() const;
  VaultProtection vaultProtection = VaultProtection::shared();

  // ---- Server copies of files ----
  // Takes a file message; starts deleting its parts on the file servers. A stop ends it where it
  // stands; its message is then asked for again by a later call. Never throws.
  void deleteServerCopies(const std::shared_ptr<ChatMessage>& message);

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
  // The event of each queued item as read back from its JSON (or as made), by event id, so that
  // an item waiting for another attempt is not parsed again at every flush. Used only while the
  // item still holds that very JSON.
  struct OutboxEvent {
    Bytes json;
    std::shared_ptr<const NostrEvent> event;
  };
  std::unordered_map<std::string, OutboxEvent> outboxEvents;
  std::unordered_map<std::string, MailboxOwner> addressMap;
  std::map<std::string, SentAddress> sentAddressLog;
  std::set<QUuid> postQuantumKeyAsked;
  std::unordered_map<std::string, GroupMailbox> groupAddressMap;
  std::unordered_map<std::string, SchnorrKey> keyCache;
  // The ratchet states of the conversations in use, read and written with their sealed boxes.
  OpenRatchets openRatchets;
  // A sparse exchange made off the GUI thread for the next chat whose first send at level 4
  // starts one, so that this send does not make its key.
  std::optional<SparseKEM> sparseExchangeAhead;
  // The syncs of freshly sealed blobs under way, or failed and not yet seen by an upload, by
  // message: an upload starts from the sealed bytes while the blob is synced beside it and offers
  // the file only once the blob is on the disk. Touched on the GUI thread only.
  std::map<QUuid, QFuture<bool>> blobSyncs;
  // Each listened contact's book and spots as planning last worked them out from its boxes.
  ListeningInputs listeningInputs;
  std::map<QUuid, ListeningPlan> listeningPlans;
  // The room of the listeners a planning before the last one made (the pool's last ones once
  // replaced), empty: a planning at every send makes one listener a chat, and a list grown anew
  // each time took fresh pages on the app's thread at every send.
  std::vector<Listener> spareListeners;
  // The room of the table in which a planning's sweeps find what it planned, kept between them:
  // made anew at every send, it took fresh pages on the app's thread.
  std::vector<const std::string*> plannedTable;
  // How many plannings have gone through the contacts: each contact's inputs tell which one
  // recorded where their spots sit in the key cache and the routing map.
  std::uint64_t plannings = 0;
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
  // Outgoing file messages whose bytes a worker is sealing.
  std::set<QUuid> attaching;
  // The running uploads and downloads, by message, which a stop cancels.
  std::map<QUuid, platform::TaskHandle> transferTasks;
  // The running deletions of server copies, by message, which a stop cancels too.
  std::map<QUuid, platform::TaskHandle> deletionTasks;
  platform::Clock::Duration torWaitForFiles = std::chrono::seconds(120);
  std::optional<std::string> appliedDNS;
  // The encrypted resolver of the direct route and the loopback shim in front of it, made on
  // first use (the resolver outlives the shim).
  std::unique_ptr<platform::dns::DohResolver> dnsResolver;
  std::unique_ptr<platform::dns::ResolvingSocksShim> dnsShim;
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
  // Takes nothing; tells the pool every server the signed list names or withdrew, which it
  // leaves out while the route is direct.
  void blockServersOfTheList();
  // Takes a message id and, when at hand, its sealed file or the blob still being sealed; runs its
  // upload in a task of its own that holds the messenger weakly.
  void startUpload(QUuid messageID, std::optional<Bytes> sealed = std::nullopt,
                   std::shared_ptr<SealingBlob> sealing = {});
  // Take the bytes, name and type of a new file and its chat; store its message and seal it in
  // the background, as sendFileData and sendGroupFileData say.
  void attachFile(Bytes data, const std::string& name, const std::string& type,
                  const std::shared_ptr<Contact>& contact);
  void attachGroupFile(Bytes data, const std::string& name, const std::string& type,
                       const std::shared_ptr<ChatGroup>& group);
  // Takes a new file message's id, its plain bytes and key; seals them on a worker and uploads
  // each part as soon as it is sealed (unless stopped), then hands the result to finishSealing
  // on this thread while the messenger lives.
  void sealInBackground(const QUuid& messageID, Bytes data, platform::SymmetricKey key);
  // Takes the id, what sealing gave (nothing: it failed) and the blob it sealed; completes the
  // record and starts the upload unless one runs (after a stop, the next start does), marks the
  // message failed, or removes the blob of a message deleted meanwhile. Returns whether the
  // record was completed.
  bool finishSealing(const QUuid& messageID, std::optional<SealedAttachment> sealed,
                     const std::shared_ptr<SealingBlob>& sealing);
  // Takes a message id; records that its server copies are still to be deleted, and saves (a
  // save error is dropped). Never throws.
  void forgetServerCopiesDeletion(const QUuid& messageID) noexcept;
  // Takes nothing; cancels every running deletion of server copies, each message recorded as
  // still to be deleted. Never throws.
  void cancelServerCopyDeletions() noexcept;
  // Takes a group; when this device created it and its current epoch has no start date (some
  // member could not be given it, or it counts as started long ago), starts a new epoch for the
  // same members. Failures are dropped: the send that follows meets them too. Never throws.
  void replaceMissedEpoch(const std::shared_ptr<ChatGroup>& group);
  // Takes a group message, the group and the id of the chat message it carries (or nothing);
  // seals and queues it as broadcastToGroup does, without replacing an epoch. Throws what that
  // throws.
  void queueGroupMessage(const GroupWire& message, const std::shared_ptr<ChatGroup>& group,
                         std::optional<QUuid> messageID);
  // Takes a group change's message, the group, the change and its undoing; replaces a missed
  // epoch, makes the change and broadcasts it, undoing it when the broadcast fails before the
  // message was queued. Throws what the change and the broadcast throw.
  void broadcastGroupChange(const GroupWire& message, const std::shared_ptr<ChatGroup>& group,
                            const std::function<void()>& change, const std::function<void()>& undo);
  // Takes the id of a new outgoing text whose sending threw or whose write failed; marks it failed
  // when no outbox item would publish it or the store could not write it, and saves. Never
  // throws.
  void markUnsentTextFailed(const QUuid& id) noexcept;
  // Takes a sent text's id; shows it failed if the write that holds its outbox item fails.
  void failTextIfUnwritten(const QUuid& id);
  // Takes nothing; saves the context and writes the store now. Failures are dropped: the
  // changes stay in the context and the store retries failed writes by itself.
  void saveAndWrite() noexcept;
  static QCoro::Task<> serverHealthLoop(QPointer<Messenger> self, platform::Clock* clock,
                                        std::shared_ptr<platform::CancelHandle> cancel);

  platform::Clock* clock_;
  bool running_ = false;
  // How often `stop` ran: work that began before a stop ends when it sees a new count.
  std::uint64_t stops_ = 0;
  std::optional<std::uint16_t> torPortWhileStopped_;
  int ownFeatureLevel_ = currentFeatureLevel;
  bool isCheckingRelays_ = false;
  // The running health check's handle, cancelled by `stop`.
  std::shared_ptr<platform::CancelHandle> healthCheckCancel_;
  std::optional<Date> serverListFetched_;
  std::map<QUuid, double> transfers_;
  // Above zero while a rekey sends the new epoch to every member: sendWireMessage then leaves the
  // save, the store write, the subscription refresh and the outbox flush to the rekey, which does
  // each once for all of its sends.
  int sendBatchDepth_ = 0;
};

}  // namespace ruvo
