#pragma once

#include <QUuid>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/ModelStates.hpp"
#include "model/PersistentModel.hpp"
#include "model/SchemaDescription.hpp"
#include "platform/Bytes.hpp"
#include "protocol/Date.hpp"

namespace ruvo {

class ChatMessage;

// One person with whom this side has a one-to-one chat: relays, invitation and key state of that
// chat, and its messages. Private values live only in the sealed fields.
class Contact : public PersistentModel, public std::enable_shared_from_this<Contact> {
 public:
  using State = ContactState;

  // The stored fields in declaration order.
  enum class Field {
    id,
    sealedName,
    createdAt,
    lastActivity,
    stateRaw,
    unreadCount,
    isVerified,
    disappearAfter,
    myRelays,
    previousRelays,
    previousRelaysUntil,
    theirRelays,
    relaysAnnouncedAt,
    inviteMailbox,
    sealedInviteMailboxKey,
    sealedInvitationSecrets,
    sealedInvitationLink,
    inviteExpiresAt,
    sealedRatchet,
    sealedAddresses,
    sealedSafetyCode,
    theirFeatureLevel,
    toldFeatureLevel,
    messages,
  };
  static constexpr int fieldCount = 24;

  // The backing data: every stored field, with the declared initial values.
  struct Data {
    QUuid id;
    Bytes sealedName;
    Date createdAt;
    Date lastActivity;
    std::string stateRaw;
    std::int64_t unreadCount = 0;
    bool isVerified = false;
    std::optional<std::int64_t> disappearAfter;
    std::vector<std::string> myRelays;
    std::vector<std::string> previousRelays;
    std::optional<Date> previousRelaysUntil;
    std::vector<std::string> theirRelays;
    std::optional<Date> relaysAnnouncedAt;
    std::optional<std::string> inviteMailbox;
    std::optional<Bytes> sealedInviteMailboxKey;
    std::optional<Bytes> sealedInvitationSecrets;
    std::optional<Bytes> sealedInvitationLink;
    std::optional<Date> inviteExpiresAt;
    std::optional<Bytes> sealedRatchet;
    std::optional<Bytes> sealedAddresses;
    std::optional<Bytes> sealedSafetyCode;
    std::int64_t theirFeatureLevel = 1;
    std::int64_t toldFeatureLevel = 0;
    std::vector<std::shared_ptr<ChatMessage>> messages;
  };

  // Takes a display name, a state and this side's relays; returns a new contact with a fresh id
  // and the name sealed (an empty sealedName when the key or the sealing fails). Never throws.
  static std::shared_ptr<Contact> create(const std::string& name, State state,
                                         std::vector<std::string> myRelays);
  // Takes a stored record's values as stored; returns the contact with unreadCount 0 and empty
  // relay lists. Seals nothing, asks for no key, never throws.
  static std::shared_ptr<Contact> fromRecord(const QUuid& id, Bytes sealedName, Date createdAt,
                                             Date lastActivity, std::string stateRaw);
  // Takes backing data; returns an object reporting exactly those values (its message list is
  // taken as given; the messages' inverse ends are the caller's). Never throws.
  static std::shared_ptr<Contact> fromBackingData(Data data);

  // Takes nothing; returns the property list in declaration order. Never throws.
  static ModelDescription schemaMetadata();

  // Takes nothing; returns the backing data without registering accesses. Never throws.
  const Data& backingData() const noexcept { return data_; }

  RUVO_STORED_FIELD_READONLY(QUuid, id)
  RUVO_STORED_FIELD(Bytes, sealedName, setSealedName)
  RUVO_STORED_FIELD(Date, createdAt, setCreatedAt)
  RUVO_STORED_FIELD(Date, lastActivity, setLastActivity)
  RUVO_STORED_FIELD(std::string, stateRaw, setStateRaw)
  RUVO_STORED_FIELD(std::int64_t, unreadCount, setUnreadCount)
  RUVO_STORED_FIELD(bool, isVerified, setIsVerified)
  RUVO_STORED_FIELD(std::optional<std::int64_t>, disappearAfter, setDisappearAfter)
  RUVO_STORED_FIELD(std::vector<std::string>, myRelays, setMyRelays)
  RUVO_STORED_FIELD(std::vector<std::string>, previousRelays, setPreviousRelays)
  RUVO_STORED_FIELD(std::optional<Date>, previousRelaysUntil, setPreviousRelaysUntil)
  RUVO_STORED_FIELD(std::vector<std::string>, theirRelays, setTheirRelays)
  RUVO_STORED_FIELD(std::optional<Date>, relaysAnnouncedAt, setRelaysAnnouncedAt)
  RUVO_STORED_FIELD(std::optional<std::string>, inviteMailbox, setInviteMailbox)
  RUVO_STORED_FIELD(std::optional<Bytes>, sealedInviteMailboxKey, setSealedInviteMailboxKey)
  RUVO_STORED_FIELD(std::optional<Bytes>, sealedInvitationSecrets, setSealedInvitationSecrets)
  RUVO_STORED_FIELD(std::optional<Bytes>, sealedInvitationLink, setSealedInvitationLink)
  RUVO_STORED_FIELD(std::optional<Date>, inviteExpiresAt, setInviteExpiresAt)
  RUVO_STORED_FIELD(std::optional<Bytes>, sealedRatchet, setSealedRatchet)
  RUVO_STORED_FIELD(std::optional<Bytes>, sealedAddresses, setSealedAddresses)
  RUVO_STORED_FIELD(std::optional<Bytes>, sealedSafetyCode, setSealedSafetyCode)
  RUVO_STORED_FIELD(std::int64_t, theirFeatureLevel, setTheirFeatureLevel)
  RUVO_STORED_FIELD(std::int64_t, toldFeatureLevel, setToldFeatureLevel)

  // Takes nothing; returns the chat's messages in relationship (insertion) order. Never throws.
  const std::vector<std::shared_ptr<ChatMessage>>& messages() const;
  // Takes messages; makes them this chat's messages, setting each one's contact (and taking it
  // out of any other chat), clearing the contact of those dropped, and bringing them into this
  // contact's context. Never throws.
  void setMessages(std::vector<std::shared_ptr<ChatMessage>> messages);

  // Takes nothing; returns the typed state (`ended` for a string that names no case). Never throws.
  State state() const;
  // Takes a state; stores its raw string. Never throws.
  void setState(State state);
  // Takes nothing; returns true when connected, with an address book and relays to send to.
  bool canSend() const;
  // Takes nothing; returns the messages sorted by date, ties in relationship order. Never throws.
  std::vector<std::shared_ptr<ChatMessage>> sortedMessages() const;
  // Takes nothing; returns the latest message (the first of equal latest dates), or nullptr.
  std::shared_ptr<ChatMessage> lastMessage() const;
  // Takes the current time; returns the relays to listen on for this contact. Never throws.
  std::vector<std::string> listeningRelays(Date now = dateNow()) const;

  // Takes nothing; returns the opened display name, or "Locked" when it cannot be opened.
  std::string name() const;
  // Takes a name; seals it into sealedName. On a key or sealing failure nothing changes.
  void setName(const std::string& name);
  // Take nothing; return the opened text, or nothing when absent or unopenable. Never throw.
  std::optional<std::string> safetyCode() const;
  std::optional<std::string> invitationLink() const;

 private:
  friend class ModelContext;
  friend class ChatMessage;
  Contact();
  void willWrite();
  // The inverse end's bookkeeping, used by ChatMessage::setContact.
  void attachMessage(const std::shared_ptr<ChatMessage>& message);
  void detachMessage(const ChatMessage* message);

  Data data_;
};

}  // namespace ruvo
