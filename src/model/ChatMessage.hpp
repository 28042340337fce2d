#pragma once

#include <QUuid>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/FileAttachment.hpp"
#include "model/ModelStates.hpp"
#include "model/PersistentModel.hpp"
#include "model/SchemaDescription.hpp"
#include "platform/Bytes.hpp"
#include "protocol/Date.hpp"

namespace ruvo {

class Contact;
class ChatGroup;

// One message of a one-to-one chat or of a group chat; it belongs to its contact or its group.
class ChatMessage : public PersistentModel, public std::enable_shared_from_this<ChatMessage> {
 public:
  using Status = MessageStatus;
  using FileState = ruvo::FileState;

  enum class Field {
    id,
    sealedBody,
    sealedFile,
    fileStateRaw,
    outgoing,
    date,
    statusRaw,
    expiresAt,
    contact,
    sealedUnsupported,
    group,
    senderID,
    sealedSenderName,
    deliveredTo,
  };
  static constexpr int fieldCount = 14;

  struct Data {
    QUuid id;
    Bytes sealedBody;
    std::optional<Bytes> sealedFile;
    std::optional<std::string> fileStateRaw;
    bool outgoing = false;
    Date date;
    std::string statusRaw;
    std::optional<Date> expiresAt;
    std::weak_ptr<Contact> contact;
    std::optional<Bytes> sealedUnsupported;
    std::weak_ptr<ChatGroup> group;
    std::optional<QUuid> senderID;
    std::optional<Bytes> sealedSenderName;
    std::vector<QUuid> deliveredTo;
  };

  // Takes the message's values; returns a new message with the text sealed; throws the storage
  // key's VaultError or platform::PlatformCryptoError, and then nothing is made.
  static std::shared_ptr<ChatMessage> create(const QUuid& id, const std::string& body,
                                             bool outgoing, Date date, Status status,
                                             std::optional<Date> expiresAt = std::nullopt);
  // Takes a stored record's values as stored; returns the message. Never throws.
  static std::shared_ptr<ChatMessage> fromRecord(const QUuid& id, Bytes sealedBody, bool outgoing,
                                                 Date date, std::string statusRaw);
  // Takes backing data; returns an object reporting exactly those values. Never throws.
  static std::shared_ptr<ChatMessage> fromBackingData(Data data);

  // Takes nothing; returns the property list in declaration order. Never throws.
  static ModelDescription schemaMetadata();
  // Takes nothing; returns the backing data without registering accesses. Never throws.
  const Data& backingData() const noexcept { return data_; }

  RUVO_STORED_FIELD_READONLY(QUuid, id)
  RUVO_STORED_FIELD(Bytes, sealedBody, setSealedBody)
  RUVO_STORED_FIELD(std::optional<Bytes>, sealedFile, setSealedFile)
  RUVO_STORED_FIELD(std::optional<std::string>, fileStateRaw, setFileStateRaw)
  RUVO_STORED_FIELD(bool, outgoing, setOutgoing)
  RUVO_STORED_FIELD(Date, date, setDate)
  RUVO_STORED_FIELD(std::string, statusRaw, setStatusRaw)
  RUVO_STORED_FIELD(std::optional<Date>, expiresAt, setExpiresAt)
  RUVO_STORED_FIELD(std::optional<Bytes>, sealedUnsupported, setSealedUnsupported)
  RUVO_STORED_FIELD(std::optional<QUuid>, senderID, setSenderID)
  RUVO_STORED_FIELD(std::optional<Bytes>, sealedSenderName, setSealedSenderName)
  RUVO_STORED_FIELD(std::vector<QUuid>, deliveredTo, setDeliveredTo)

  // Take nothing; return the chat holding the message, or nullptr. Never throw.
  std::shared_ptr<Contact> contact() const;
  std::shared_ptr<ChatGroup> group() const;
  // Take a chat (or nullptr); move the message into that chat's messages (out of the previous
  // one) and, when the chat lives in a context, bring the message into it. Never throw.
  void setContact(const std::shared_ptr<Contact>& contact);
  void setGroup(const std::shared_ptr<ChatGroup>& group);

  // Takes nothing; returns the typed status (`failed` for a string naming no case).
  Status status() const;
  // Takes nothing; returns the file state, or nothing when absent or naming no case.
  std::optional<FileState> fileState() const;
  // Take nothing; return whether the sealed field is present (it is not opened).
  bool hasFile() const;
  bool isUnsupported() const;

  // Takes nothing; returns the opened text, or "⚠︎ Unreadable" when it cannot be opened.
  std::string body() const;
  // Takes nothing; returns the opened sender name, or nothing when absent or unopenable.
  std::optional<std::string> senderName() const;
  // Takes nothing; returns the opened attachment, or nothing when absent, unopenable or not a
  // FileAttachment. Never throws.
  std::optional<FileAttachment> file() const;

  // The text a message reads as when its body cannot be opened.
  static constexpr const char* unreadableText = "\u26A0\uFE0E Unreadable";

 private:
  friend class ModelContext;
  friend class Contact;
  friend class ChatGroup;
  ChatMessage();
  void willWrite();

  Data data_;
};

// Takes messages; sorts them in place by ascending date, keeping the order of equal dates.
void sortMessagesByDate(std::vector<std::shared_ptr<ChatMessage>>& messages);
// Takes messages in relationship order; returns the latest (the first of several sharing the
// latest date), or nullptr when there are none. Never throws.
std::shared_ptr<ChatMessage> latestMessage(const std::vector<std::shared_ptr<ChatMessage>>& list);

}  // namespace ruvo
