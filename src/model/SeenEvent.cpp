#include "model/SeenEvent.hpp"

#include "model/ModelContext.hpp"

namespace ruvo {

SeenEvent::SeenEvent() : PersistentModel(Entity::seenEvent) {}

std::shared_ptr<SeenEvent> SeenEvent::create(std::string eventID, Date date) {
  return fromBackingData(Data{std::move(eventID), date});
}

std::shared_ptr<SeenEvent> SeenEvent::fromBackingData(Data data) {
  std::shared_ptr<SeenEvent> event(new SeenEvent());
  event->data_ = std::move(data);
  return event;
}

ModelDescription SeenEvent::schemaMetadata() {
  using namespace property;
  return {"SeenEvent", {unique("eventID", "String"), plain("date", "Date")}};
}

void SeenEvent::willWrite() {
  if (ModelContext* context = modelContext()) context->noteChange(*this);
}

}  // namespace ruvo
