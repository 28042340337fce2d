#pragma once

#include <QUuid>
#include <memory>
#include <nlohmann/json.hpp>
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

// One group chat with its sealed group session, join data, roster and messages.
//
// The group session is handled here as its coded JSON object (an opaque value): the group code
// owns the session type and converts at this seam.
class ChatGroup : public PersistentModel, public std::enable_shared_from_this<ChatGroup> {
 public:
  using State = ChatGroupState;

  enum class Field {
    id,
    sealedName,
    createdAt,
    lastActivity,
    stateRaw,
    unreadCount,
    disappearAfter,
    isCreator,
    creatorContactID,
    sealedSession,
    sealedJoin,
    sealedRoster,
    epochStartedAt,
    messagesThisEpoch,
    creatorMemberID,
    blockedMembers,
    messages,
  };
  static constexpr int fieldCount = 17;

  struct Data {
    QUuid id;
    Bytes sealedName;
    Date createdAt;
    Date lastActivity;
    std::string stateRaw;
    std::int64_t unreadCount = 0;
    std::optional<std::int64_t> disappearAfter;
    bool isCreator = false;
    std::optional<QUuid> creatorContactID;
    std::optional<Bytes> sealedSession;
    std::optional<Bytes> sealedJoin;
    std::optional<Bytes> sealedRoster;
    std::optional<Date> epochStartedAt;
    std::int64_t messagesThisEpoch = 0;
    std::optional<QUuid> creatorMemberID;
    std::vector<QUuid> blockedMembers;
    std::vector<std::shared_ptr<ChatMessage>> messages;
  };

  // Takes the group's values; returns a new group with the name sealed (an empty sealedName when
  // the key or the sealing fails). Never throws.
  static std::shared_ptr<ChatGroup> create(const QUuid& id, const std::string& name, State state,
                                           bool isCreator,
                                           std::optional<QUuid> creatorContactID = std::nullopt);
  // Takes a stored record's values as stored; returns the group with unreadCount 0. Never throws.
  static std::shared_ptr<ChatGroup> fromRecord(const QUuid& id, Bytes sealedName, Date createdAt,
                                               Date lastActivity, std::string stateRaw,
                                               bool isCreator);
  // Takes backing data; returns an object reporting exactly those values. Never throws.
  static std::shared_ptr<ChatGroup> fromBackingData(Data data);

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
  RUVO_STORED_FIELD(std::optional<std::int64_t>, disappearAfter, setDisappearAfter)
  RUVO_STORED_FIELD(bool, isCreator, setIsCreator)
  RUVO_STORED_FIELD(std::optional<QUuid>, creatorContactID, setCreatorContactID)
  RUVO_STORED_FIELD(std::optional<Bytes>, sealedSession, setSealedSession)
  RUVO_STORED_FIELD(std::optional<Bytes>, sealedJoin, setSealedJoin)
  RUVO_STORED_FIELD(std::optional<Bytes>, sealedRoster, setSealedRoster)
  RUVO_STORED_FIELD(std::optional<Date>, epochStartedAt, setEpochStartedAt)
  RUVO_STORED_FIELD(std::int64_t, messagesThisEpoch, setMessagesThisEpoch)
  RUVO_STORED_FIELD(std::optional<QUuid>, creatorMemberID, setCreatorMemberID)
  RUVO_STORED_FIELD(std::vector<QUuid>, blockedMembers, setBlockedMembers)

  // Takes nothing; returns the chat's messages in relationship (insertion) order. Never throws.
  const std::vector<std::shared_ptr<ChatMessage>>& messages() const;
  // Takes messages; makes them this chat's messages (see Contact::setMessages). Never throws.
  void setMessages(std::vector<std::shared_ptr<ChatMessage>> messages);

  // Takes nothing; returns the typed state (`removed` for a string naming no case).
  State state() const;
  // Takes nothing; returns true when active with a session that opens and includes this side.
  bool canSend() const;
  // Takes nothing; returns the messages sorted by date, ties in relationship order.
  std::vector<std::shared_ptr<ChatMessage>> sortedMessages() const;
  // Takes nothing; returns the latest message (the first of equal latest dates), or nullptr.
  std::shared_ptr<ChatMessage> lastMessage() const;

  // Takes nothing; returns the opened name, or "Group" when it cannot be opened. Never throws.
  std::string name() const;
  // Takes a name; seals it into sealedName. On a key or sealing failure nothing changes.
  void setName(const std::string& name);

  // Takes nothing; returns the coded group session, or nothing when absent or when it does not
  // open or parse as a JSON object. Never throws.
  std::optional<nlohmann::json> session() const;
  // Takes a coded session or nothing; nothing makes sealedSession absent; a session is sealed in.
  // Returns false when sealing failed: the previous sealed bytes are then kept, so that a passing
  // key failure cannot destroy the group's keys. Never throws.
  bool setSession(const std::optional<nlohmann::json>& session);

 private:
  friend class ModelContext;
  friend class ChatMessage;
  ChatGroup();
  void willWrite();
  void attachMessage(const std::shared_ptr<ChatMessage>& message);
  void detachMessage(const ChatMessage* message);

  Data data_;
};

// Takes a coded group session; returns true when the member list of its current epoch holds the
// session's own member id ("me"). False for any other shape. Never throws.
bool groupSessionIncludesMe(const nlohmann::json& session);

}  // namespace ruvo
