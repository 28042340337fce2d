#pragma once

#include <QUuid>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/PersistentModel.hpp"
#include "model/SchemaDescription.hpp"
#include "platform/Bytes.hpp"
#include "protocol/Date.hpp"

namespace ruvo {

struct NostrEvent;

// One signed relay event waiting to be published, with its relays and isolation key.
class OutboxItem : public PersistentModel, public std::enable_shared_from_this<OutboxItem> {
 public:
  enum class Field {
    eventID,
    eventJSON,
    relays,
    messageID,
    isolation,
    createdAt,
    attempts,
    republishAt
  };
  static constexpr int fieldCount = 8;

  struct Data {
    std::string eventID;
    Bytes eventJSON;
    std::vector<std::string> relays;
    std::optional<QUuid> messageID;
    std::string isolation;
    Date createdAt;
    std::int64_t attempts = 0;
    std::optional<Date> republishAt;
  };

  // Takes a signed event, the relays, the message it delivers and the isolation key; returns a new
  // item created now with no attempts, holding the event's id and its compact JSON. Throws the
  // JSON writer's error.
  static std::shared_ptr<OutboxItem> create(const NostrEvent& event,
                                            std::vector<std::string> relays,
                                            std::optional<QUuid> messageID, std::string isolation);
  // Takes a stored record's seven values; returns the item (republishAt absent). Never throws.
  static std::shared_ptr<OutboxItem> fromRecord(std::string eventID, Bytes eventJSON,
                                                std::vector<std::string> relays,
                                                std::optional<QUuid> messageID,
                                                std::string isolation, Date createdAt,
                                                std::int64_t attempts);
  // Takes backing data; returns an object reporting exactly those values. Never throws.
  static std::shared_ptr<OutboxItem> fromBackingData(Data data);

  // Takes nothing; returns the property list in declaration order. Never throws.
  static ModelDescription schemaMetadata();
  // Takes nothing; returns the backing data without registering accesses. Never throws.
  const Data& backingData() const noexcept { return data_; }

  RUVO_STORED_FIELD_READONLY(std::string, eventID)
  RUVO_STORED_FIELD_READONLY(Bytes, eventJSON)
  // Takes the event's JSON; the event the item was made from is no longer at hand.
  void setEventJSON(Bytes value) {
    madeEvent_.reset();
    willWrite();
    data_.eventJSON = std::move(value);
    registrar_.mutated(static_cast<int>(Field::eventJSON));
  }
  RUVO_STORED_FIELD(std::vector<std::string>, relays, setRelays)
  RUVO_STORED_FIELD(std::optional<QUuid>, messageID, setMessageID)
  RUVO_STORED_FIELD(std::string, isolation, setIsolation)
  RUVO_STORED_FIELD(Date, createdAt, setCreatedAt)
  RUVO_STORED_FIELD(std::int64_t, attempts, setAttempts)
  RUVO_STORED_FIELD(std::optional<Date>, republishAt, setRepublishAt)

  // Takes nothing; returns the event the item was made from in this process, once (its first
  // publication then need not read its JSON back), and null after that or for a loaded item.
  std::shared_ptr<const NostrEvent> takeMadeEvent() noexcept { return std::move(madeEvent_); }

 private:
  friend class ModelContext;
  OutboxItem();
  void willWrite();

  Data data_;
  std::shared_ptr<const NostrEvent> madeEvent_;
};

}  // namespace ruvo
