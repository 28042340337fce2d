#include "model/OutboxItem.hpp"

#include "model/ModelContext.hpp"
#include "protocol/NostrEvent.hpp"
#include "protocol/WireCoding.hpp"

namespace ruvo {

OutboxItem::OutboxItem() : PersistentModel(Entity::outboxItem) {}

std::shared_ptr<OutboxItem> OutboxItem::create(const NostrEvent& event,
                                               std::vector<std::string> relays,
                                               std::optional<QUuid> messageID,
                                               std::string isolation) {
  const std::string json = wire::dump(event.toJson());
  auto item = fromRecord(event.id, Bytes(json.begin(), json.end()), std::move(relays), messageID,
                         std::move(isolation), dateNow(), 0);
  item->madeEvent_ = std::make_shared<const NostrEvent>(event);
  return item;
}

std::shared_ptr<OutboxItem> OutboxItem::fromRecord(std::string eventID, Bytes eventJSON,
                                                   std::vector<std::string> relays,
                                                   std::optional<QUuid> messageID,
                                                   std::string isolation, Date createdAt,
                                                   std::int64_t attempts) {
  std::shared_ptr<OutboxItem> item(new OutboxItem());
  Data& d = item->data_;
  d.eventID = std::move(eventID);
  d.eventJSON = std::move(eventJSON);
  d.relays = std::move(relays);
  d.messageID = messageID;
  d.isolation = std::move(isolation);
  d.createdAt = createdAt;
  d.attempts = attempts;
  return item;
}

std::shared_ptr<OutboxItem> OutboxItem::fromBackingData(Data data) {
  std::shared_ptr<OutboxItem> item(new OutboxItem());
  item->data_ = std::move(data);
  return item;
}

ModelDescription OutboxItem::schemaMetadata() {
  using namespace property;
  return {"OutboxItem",
          {unique("eventID", "String"), plain("eventJSON", "Bytes"), plain("relays", "[String]"),
           optional("messageID", "UUID"), plain("isolation", "String"), plain("createdAt", "Date"),
           plain("attempts", "Int64"), optional("republishAt", "Date")}};
}

void OutboxItem::willWrite() {
  if (ModelContext* context = modelContext()) context->noteChange(*this);
}

}  // namespace ruvo
